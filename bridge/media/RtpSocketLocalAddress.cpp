// The local address by which a phone reaches this machine, announced in the SDP the phone gets. A
// connected UDP probe asks the routing table (no packet leaves); when that tells nothing the host
// name's first IPv4 address stands in, and failing that the socket's own bound address, 0.0.0.0.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "bridge/media/RtpSocket.h"
#include "resip/rutil/DnsUtil.h"
#include "resip/rutil/Socket.h"
#include "resip/stack/Transport.h"
#include "resip/sip/Tuple.h"
#include "service/Logging.h"

namespace ovt
{
namespace
{
// The probe is connected to this port of the destination; any port would do.
constexpr std::uint16_t ProbePort = 5060;
constexpr std::size_t HostNameBufferSize = 256;

// Closes the probe on every path.
struct ProbeSocket
{
   ProbeSocket() : handle(resip::InternalTransport::socket(resip::UDP, resip::V4)) {}
   ~ProbeSocket() { resip::closeSocket(handle); }
   ProbeSocket(const ProbeSocket&) = delete;
   ProbeSocket& operator=(const ProbeSocket&) = delete;
   const SOCKET handle;
};

struct AddressListRelease
{
   void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The probe's local address toward the destination; 0.0.0.0 when it cannot learn one.
in_addr probeSourceAddress(const resip::Data& destination)
{
   in_addr learnt{};
   const ProbeSocket probe;
   sockaddr_in target{};
   target.sin_family = AF_INET;
   target.sin_port = htons(ProbePort);
   if (!resip::DnsUtil::inet_pton(destination, target.sin_addr) ||
       ::connect(probe.handle, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0)
   {
      return learnt;
   }
   sockaddr_in local{};
   socklen_t length = sizeof(local);
   if (::getsockname(probe.handle, reinterpret_cast<sockaddr*>(&local), &length) != 0)
   {
      return learnt;
   }
   OVT_LOG(LogLevel::Stack, "Source address for destination " << destination << " is " << addressText(local));
   return local.sin_addr;
}
}  // namespace

resip::Data RtpSocket::localAddressFor(const resip::Data& destination) const
{
   const in_addr probed = probeSourceAddress(destination);
   if (probed.s_addr != htonl(INADDR_ANY))
   {
      return resip::DnsUtil::inet_ntop(probed);
   }
   const resip::Data fallback = ipText(boundAddress.sin_addr.s_addr);

   char hostName[HostNameBufferSize] = {0};
   if (::gethostname(hostName, sizeof(hostName) - 1) != 0)
   {
      const int code = WSAGetLastError();
      resip::Transport::error(code);
      OVT_LOG(LogLevel::Warning, "Can't query local hostname : [" << code << "] " << std::strerror(code));
      return fallback;
   }
   OVT_LOG(LogLevel::Stack, "Local hostname is [" << hostName << "]");

   addrinfo hints{};
   hints.ai_family = AF_INET;
   hints.ai_socktype = SOCK_DGRAM;
   hints.ai_flags = AI_PASSIVE;
   addrinfo* found = nullptr;
   const int code = ::getaddrinfo(hostName, nullptr, &hints, &found);
   const std::unique_ptr<addrinfo, AddressListRelease> releaseList(found);
   if (code != 0 || found == nullptr)
   {
      resip::Transport::error(code);
      OVT_LOG(LogLevel::Warning,
              "Can't resolve " << hostName << "'s address : [" << code << "] " << ::gai_strerror(code));
      return fallback;
   }
   OVT_LOG(LogLevel::Stack, "Local address is " << resip::Tuple(*found->ai_addr, resip::UDP));
   // getaddrinfo's list is finite; the system ends it with a null link.
   for (const addrinfo* further = found->ai_next; further != nullptr; further = further->ai_next)
   {
      OVT_LOG(LogLevel::Stack, "Additional address " << resip::Tuple(*further->ai_addr, resip::UDP));
   }
   return resip::DnsUtil::inet_ntop(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
}

}  // namespace ovt
