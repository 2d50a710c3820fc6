/*
 * A Tuple names an IPv4 endpoint together with a transport type and a target domain. The address
 * is kept in a union, so the same bytes can be handed to socket calls as a sockaddr. Every
 * constructor first runs the default one, which zeroes the address and sets AF_INET, and then
 * fills in the address and the port. The port is stored in network byte order, and getPort and
 * setPort convert it. Equality and ordering look only at address, port and transport.
 */
#include "resip/sip/Tuple.h"

#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <tuple>

namespace resip
{

namespace
{
// Indexed by TransportType, so the order must follow the enum, with MAX_TRANSPORT at index 9.
const Data kTransportNames[] = {"UNKNOWN_TRANSPORT", "TLS", "TCP", "UDP", "SCTP",
                                "DCCP",              "DTLS", "WS", "WSS", "MAX_TRANSPORT"};
}

Tuple::Tuple() : mTransportType(UNKNOWN_TRANSPORT)
{
   std::memset(&mAddress, 0, sizeof(mAddress));
   mAddress.v4.sin_family = AF_INET;
}

Tuple::Tuple(const Data& printableAddress, int port, IpVersion, TransportType type, const Data& targetDomain)
   : Tuple()
{
   mTransportType = type;
   mTargetDomain = targetDomain;
   ::inet_pton(AF_INET, printableAddress.c_str(), &mAddress.v4.sin_addr);
   setPort(port);
}

Tuple::Tuple(const Data& printableAddress, int port, TransportType type, const Data& targetDomain)
   : Tuple(printableAddress, port, V4, type, targetDomain)
{
}

Tuple::Tuple(const in_addr& address, int port, TransportType type, const Data& targetDomain) : Tuple()
{
   mTransportType = type;
   mTargetDomain = targetDomain;
   mAddress.v4.sin_addr = address;
   setPort(port);
}

Tuple::Tuple(const sockaddr& address, TransportType type, const Data& targetDomain) : Tuple()
{
   mTransportType = type;
   mTargetDomain = targetDomain;
   // Any other family leaves the zeroed any-address and port 0.
   if (address.sa_family == AF_INET)
   {
      std::memcpy(&mAddress.v4, &address, sizeof(sockaddr_in));
   }
}

int Tuple::getPort() const { return ntohs(mAddress.v4.sin_port); }

// The cast keeps the low 16 bits, so 70000 becomes 4464.
void Tuple::setPort(int port) { mAddress.v4.sin_port = htons(static_cast<uint16_t>(port)); }

bool Tuple::isAnyInterface() const { return mAddress.v4.sin_addr.s_addr == htonl(INADDR_ANY); }

bool Tuple::isLoopback() const { return (ntohl(mAddress.v4.sin_addr.s_addr) >> 24) == 127; }

Data Tuple::presentationFormat() const { return inet_ntop(*this); }

Data Tuple::inet_ntop(const Tuple& tuple)
{
   char text[INET_ADDRSTRLEN] = {0};
   ::inet_ntop(AF_INET, &tuple.mAddress.v4.sin_addr, text, sizeof(text));
   return Data(text);
}

const Data& Tuple::toData(TransportType type)
{
   const int index = static_cast<int>(type);
   // Out-of-range values map to "UNKNOWN_TRANSPORT".
   return (index >= 0 && index <= MAX_TRANSPORT) ? kTransportNames[index] : kTransportNames[0];
}

TransportType Tuple::toTransport(const Data& name)
{
   // The loop stops before MAX_TRANSPORT, so that name is never matched and yields
   // UNKNOWN_TRANSPORT; the comparison ignores case.
   for (int index = 0; index < MAX_TRANSPORT; ++index)
   {
      if (kTransportNames[index].isEqualNoCase(name))
      {
         return static_cast<TransportType>(index);
      }
   }
   return UNKNOWN_TRANSPORT;
}

bool Tuple::operator==(const Tuple& other) const
{
   // The target domain is not compared.
   return mAddress.v4.sin_addr.s_addr == other.mAddress.v4.sin_addr.s_addr &&
          mAddress.v4.sin_port == other.mAddress.v4.sin_port && mTransportType == other.mTransportType;
}

bool Tuple::operator<(const Tuple& other) const
{
   const auto key = [](const Tuple& tuple) {
      // Tuples order by transport, then by address in host order so that the order is numeric,
      // then by port.
      return std::make_tuple(static_cast<int>(tuple.mTransportType), ntohl(tuple.mAddress.v4.sin_addr.s_addr),
                             tuple.getPort());
   };
   return key(*this) < key(other);
}

std::ostream& operator<<(std::ostream& stream, const Tuple& tuple)
{
   stream << "[ V4 " << Tuple::inet_ntop(tuple) << ":" << tuple.getPort() << " " << Tuple::toData(tuple.getType())
          << " target domain=";
   if (tuple.getTargetDomain().empty())
   {
      stream << "unspecified";
   }
   else
   {
      stream << tuple.getTargetDomain();
   }
   return stream << " mFlowKey=0 ]";
}

}  // namespace resip
