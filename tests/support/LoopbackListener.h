// A TCP socket listening on 127.0.0.1 at a port the system chooses, for tests and tools that play
// the server themselves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tunneltest
{

// The listening socket, with its port in `port`; -1 (nothing left open) when the system refuses.
inline int listenOnLoopback(std::uint16_t& port, int backlog = 1)
{
   const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof(address);
   if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
       ::listen(listener, backlog) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
   {
      if (listener >= 0)
      {
         ::close(listener);
      }
      return -1;
   }
   port = ntohs(address.sin_port);
   return listener;
}

}  // namespace tunneltest
