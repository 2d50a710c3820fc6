// A socket address with its transport type: the library's way of naming where a message came from
// or goes to. Only IPv4 is carried; the phones' network and the tunnel are IPv4.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <iosfwd>

#include "resip/rutil/Data.h"

namespace resip
{

typedef enum
{
   UNKNOWN_TRANSPORT = 0,
   TLS,
   TCP,
   UDP,
   SCTP,
   DCCP,
   DTLS,
   WS,
   WSS,
   MAX_TRANSPORT
} TransportType;

typedef enum
{
   V4,
   V6
} IpVersion;

class Tuple
{
 public:
   Tuple();
   // An unparsable address text leaves the any-address in place.
   Tuple(const Data& printableAddress, int port, IpVersion ipVersion, TransportType type = UNKNOWN_TRANSPORT,
         const Data& targetDomain = Data::Empty);
   Tuple(const Data& printableAddress, int port, TransportType type, const Data& targetDomain = Data::Empty);
   Tuple(const in_addr& address, int port, TransportType type, const Data& targetDomain = Data::Empty);
   Tuple(const sockaddr& address, TransportType type, const Data& targetDomain = Data::Empty);

   const sockaddr& getSockaddr() const { return mAddress.generic; }
   sockaddr& getMutableSockaddr() { return mAddress.generic; }
   const sockaddr_in& toSockaddrIn() const { return mAddress.v4; }
   socklen_t length() const { return sizeof(sockaddr_in); }

   int getPort() const;
   void setPort(int port);
   TransportType getType() const { return mTransportType; }
   void setType(TransportType type) { mTransportType = type; }
   IpVersion ipVersion() const { return V4; }
   bool isV4() const { return true; }
   const Data& getTargetDomain() const { return mTargetDomain; }
   void setTargetDomain(const Data& domain) { mTargetDomain = domain; }

   bool isAnyInterface() const;
   bool isLoopback() const;
   // The address alone, in dotted form.
   Data presentationFormat() const;
   static Data inet_ntop(const Tuple& tuple);

   static const Data& toData(TransportType type);
   static TransportType toTransport(const Data& name);

   bool operator==(const Tuple& other) const;
   bool operator!=(const Tuple& other) const { return !(*this == other); }
   bool operator<(const Tuple& other) const;

 private:
   union
   {
      sockaddr generic;
      sockaddr_in v4;
   } mAddress;
   TransportType mTransportType;
   Data mTargetDomain;
};

// "[ V4 192.0.2.1:5060 UDP target domain=unspecified mFlowKey=0 ]", as the library logs addresses.
std::ostream& operator<<(std::ostream& stream, const Tuple& tuple);

}  // namespace resip
