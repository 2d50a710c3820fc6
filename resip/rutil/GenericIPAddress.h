// A socket address of either family, as the library passes name servers around. Only IPv4 is used.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace resip
{

class GenericIPAddress
{
 public:
   GenericIPAddress() { std::memset(&v4Address, 0, sizeof(v4Address)); }
   explicit GenericIPAddress(const sockaddr_in& address) : GenericIPAddress() { v4Address = address; }

   bool isVersion4() const { return v4Address.sin_family == AF_INET; }

   sockaddr_in v4Address;
};

}  // namespace resip
