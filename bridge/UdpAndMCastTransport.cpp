// The phones' SIP transport: the library's UDP transport, plus the address the phones know the bridge
// by and the SIP multicast group. A transport bound to 0.0.0.0 is known by the machine's first real
// IPv4 interface address; until one exists it stays "0.0.0.0" and the bridge asks again per message.
#include "bridge/UdpAndMCastTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/Winsock.h"
#include "resip/DnsUtil.h"
#include "resip/Tuple.h"
#include "service/Logging.h"

namespace
{
const char* const SipMulticastGroup = "224.0.1.75";
const char* const AnyAddress = "0.0.0.0";

bool isIpV4(const resip::Data& address) { return resip::DnsUtil::isIpV4Address(address); }
}  // namespace

// The base class binds before this body runs, so the tuple read below is the bound one. The
// helpers' results are ignored: a transport with no usable address or no joined interface still
// runs, with warnings logged.
UdpAndMCastTransport::UdpAndMCastTransport(resip::SipStack& stack, const resip::Data& interfaceText, int port)
    : resip::UdpTransport(stack.stateMacFifo(), port, resip::V4, resip::StunDisabled, interfaceText, 0,
                          resip::Compression::Disabled, 0)
{
   detectBoundAddress();
   joinMulticast();
   // Bound to the any-address, the transport's own socket already receives the group.
   if (!getTuple().isAnyInterface())
   {
      // A null result (open already warned) leaves groupListener empty, and buildFdSet and process
      // then skip it; the listener uses the transport's own port.
      groupListener = MulticastGroupSocket::open(SipMulticastGroup, getTuple().presentationFormat(),
                                                 static_cast<std::uint16_t>(getTuple().getPort()));
   }
}

UdpAndMCastTransport::~UdpAndMCastTransport() = default;

void UdpAndMCastTransport::buildFdSet(resip::FdSet& fdset)
{
   // The group socket joins the same set, so one select pass serves both sockets.
   resip::UdpTransport::buildFdSet(fdset);
   if (groupListener)
   {
      fdset.setRead(groupListener->socket());
   }
}

void UdpAndMCastTransport::process(resip::FdSet& fdset)
{
   resip::UdpTransport::process(fdset);
   // Group datagrams go through readDatagrams, the main socket's own path, and only when select
   // marked the socket readable.
   if (groupListener && fdset.readyToRead(groupListener->socket()))
   {
      readDatagrams(groupListener->socket());
   }
}

bool UdpAndMCastTransport::detectBoundAddress()
{
   boundIp = getTuple().presentationFormat();
   if (boundIp == AnyAddress)
   {
      for (const auto& entry : resip::DnsUtil::getInterfaces())
      {
         const resip::Data& address = entry.second;
         if (!isIpV4(address))
         {
            continue;
         }
         const resip::Tuple candidate(address, 0, resip::V4);
         if (candidate.isAnyInterface() || candidate.isLoopback())
         {
            continue;
         }
         boundIp = address;
         break;
      }
   }
   boundPort = static_cast<std::uint16_t>(getTuple().getPort());
   OVT_LOG(ovt::LogLevel::Notice, "Main local UDP transport is bound to " << boundIp << ":" << boundPort);
   // False while boundIp is still the any-address.
   return !boundIp.empty() && boundIp != AnyAddress;
}

bool UdpAndMCastTransport::joinMulticast()
{
   // Each IPv4 interface joins on the transport's own socket; a failed join is logged and skipped,
   // and the result is true once any join has succeeded.
   for (const auto& entry : resip::DnsUtil::getInterfaces())
   {
      const resip::Data& address = entry.second;
      if (!isIpV4(address))
      {
         continue;
      }
      ip_mreq membership{};
      inet_pton(AF_INET, SipMulticastGroup, &membership.imr_multiaddr);
      inet_pton(AF_INET, address.c_str(), &membership.imr_interface);
      if (setsockopt(getSocket(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0)
      {
         const int code = WSAGetLastError();
         OVT_LOG(ovt::LogLevel::Warning, "Failed to join interface " << address << " to multicast group, error("
                                                                      << code << "): " << std::strerror(code));
         continue;
      }
      OVT_LOG(ovt::LogLevel::Notice, "Interface " << address << " is joined to multicast group " << SipMulticastGroup);
      joined = true;
   }
   return joined;
}
