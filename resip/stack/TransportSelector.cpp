/*
 * Picks where an outgoing SIP message goes and hands its encoded bytes to the first UDP transport.
 * requestTarget and responseTarget are static: they turn a URI or the top Via into an IPv4 UDP
 * Tuple, and when they cannot, they log through one process-wide throttle. transmit then fills in
 * any empty Via sent-by or Contact host with the local source address, encodes the message and
 * returns the bytes, which a caller can later pass to retransmit unchanged. The selector holds
 * only a reference to the stack's transport list, so that list must outlive it.
 */
#include "resip/stack/TransportSelector.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "resip/rutil/DataStream.h"
#include "resip/rutil/DnsUtil.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/rutil/Logger.h"
#include "resip/sip/SipMessage.h"

namespace resip
{

namespace
{
// Used when a URI or Via carries port 0, which here means no port was written.
const int kDefaultSipPort = 5060;

// A target that is no IPv4 address comes from what a phone or the tunnel wrote, once per message:
// the first is written, then a count every 10 s. Shared by every stack of the process.
SharedLogThrottle unreachableTargets;

bool makeTarget(const Data& host, int port, Tuple& target)
{
   if (!DnsUtil::isIpV4Address(host) || port < 0 || port > 65535)
   {
      return false;
   }
   target = Tuple(host, port == 0 ? kDefaultSipPort : port, UDP);
   return true;
}

// Precedence is the forced target, then the top Route only when it carries lr, then the
// Request-URI. A top Route without lr falls through to the Request-URI.
const Uri& requestTargetUri(const SipMessage& request)
{
   if (request.hasForceTarget())
   {
      return request.getForceTarget();
   }
   if (request.exists(h_Routes) && !request.header(h_Routes).empty())
   {
      const Uri& route = request.header(h_Routes).front().uri();
      if (route.exists(p_lr))
      {
         return route;
      }
   }
   return request.header(h_RequestLine).uri();
}
}  // namespace

TransportSelector::TransportSelector(const std::vector<std::unique_ptr<Transport>>& transports)
   : mTransports(transports)
{
}

bool TransportSelector::requestTarget(const SipMessage& request, Tuple& target)
{
   const Uri& uri = requestTargetUri(request);
   if (makeTarget(uri.host(), uri.port(), target))
   {
      return true;
   }
   // The throttle takes no key here, so all requests from every stack share one count.
   if (const LogThrottle::Admission admission = unreachableTargets.admit())
   {
      RESIP_LOG(Log::Info, Subsystem::TRANSPORT, "No IPv4 target in " << uri << " for " << request.brief() << admission);
   }
   return false;
}

bool TransportSelector::responseTarget(const SipMessage& response, Tuple& target)
{
   if (!response.exists(h_Vias) || response.header(h_Vias).empty())
   {
      if (const LogThrottle::Admission admission = unreachableTargets.admit())
      {
         RESIP_LOG(Log::Info, Subsystem::TRANSPORT, "Response without Via cannot be sent: " << response.brief() << admission);
      }
      return false;
   }
   const Via& via = response.header(h_Vias).front();
   const Data& host = via.exists(p_received) ? via.param(p_received) : via.sentHost();
   const bool hasRport = via.exists(p_rport) && via.param(p_rport).hasValue();
   const int port = hasRport ? via.param(p_rport).port() : via.sentPort();
   if (makeTarget(host, port, target))
   {
      return true;
   }
   if (const LogThrottle::Admission admission = unreachableTargets.admit())
   {
      RESIP_LOG(Log::Info, Subsystem::TRANSPORT,
                "No IPv4 address in top Via " << via << " of " << response.brief() << admission);
   }
   return false;
}

Data TransportSelector::transmit(SipMessage& message, const Tuple& target, const Data& tid)
{
   // With no UDP transport, the empty result tells the caller nothing was sent. retransmit ignores
   // empty bytes, so later retransmissions do nothing.
   Transport* transport = findTransport();
   if (!transport)
   {
      RESIP_LOG(Log::Warning, Subsystem::TRANSPORT, "No UDP transport to send " << message.brief());
      return Data::Empty;
   }
   // Filled in before encoding, so the returned bytes match what went out and retransmissions
   // repeat them exactly.
   fillInTransportParts(message, *transport, target);
   Data bytes;
   {
      DataStream stream(bytes);
      message.encode(stream);
      stream.flush();
   }
   RESIP_LOG(Log::Debug, Subsystem::TRANSPORT, "Sending " << message.brief() << " to " << target);
   transport->send(std::unique_ptr<SendData>(new SendData(target, bytes, tid)));
   return bytes;
}

void TransportSelector::retransmit(const Data& bytes, const Tuple& target, const Data& tid)
{
   Transport* transport = findTransport();
   if (transport && !bytes.empty())
   {
      transport->send(std::unique_ptr<SendData>(new SendData(target, bytes, tid)));
   }
}

// Returns the first UDP transport in list order; any later UDP transports are never used.
Transport* TransportSelector::findTransport() const
{
   for (const auto& transport : mTransports)
   {
      if (transport->transport() == UDP)
      {
         return transport.get();
      }
   }
   return nullptr;
}

Data TransportSelector::sourceAddressFor(const Transport& transport, const Tuple& target)
{
   // A transport bound to a specific address always reports that address. Only one bound to any
   // interface needs the routing-table probe below.
   if (!transport.getTuple().isAnyInterface())
   {
      return transport.getTuple().presentationFormat();
   }
   // Connecting a datagram socket sends nothing; it only asks the routing table for the source.
   Data address("127.0.0.1");
   const int probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
   if (probe < 0)
   {
      // The loopback address is the fallback when the probe socket cannot be made or when connect
      // or getsockname fails.
      return address;
   }
   sockaddr_in local{};
   socklen_t length = sizeof(local);
   if (::connect(probe, &target.getSockaddr(), target.length()) == 0 &&
       ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0)
   {
      address = DnsUtil::inet_ntop(local.sin_addr);
   }
   // Once created, the probe is closed on both the success and the failure path.
   closeSocket(probe);
   return address;
}

void TransportSelector::fillInTransportParts(SipMessage& message, const Transport& transport, const Tuple& target)
{
   // Looked at through a const view: a header reached mutably is re-encoded, and what is not
   // ours to fill must go out byte for byte.
   const SipMessage& view = message;
   // The Via is filled only on a request, and only when its sent-by host or transport is empty.
   // The Contact is filled only when it is not "*" and its host is empty.
   const bool viaNeedsHost = view.isRequest() && !view.header(h_Vias).empty() &&
                             (view.header(h_Vias).front().sentHost().empty() ||
                              view.header(h_Vias).front().transport().empty());
   const bool contactNeedsHost = !view.header(h_Contacts).empty() &&
                                 !view.header(h_Contacts).front().isAllContacts() &&
                                 view.header(h_Contacts).front().uri().host().empty();
   if (!viaNeedsHost && !contactNeedsHost)
   {
      return;
   }
   // One probe serves both the Via and the Contact, so the two get the same address.
   const Data host = sourceAddressFor(transport, target);
   if (viaNeedsHost)
   {
      Via& via = message.header(h_Vias).front();
      if (via.transport().empty())
      {
         via.transport() = Tuple::toData(transport.transport());
      }
      // The port is written only together with an empty host. A Via that has a host but no
      // transport keeps its own port.
      if (via.sentHost().empty())
      {
         via.sentHost() = host;
         via.sentPort() = transport.port();
      }
   }
   if (contactNeedsHost)
   {
      Uri& contact = message.header(h_Contacts).front().uri();
      contact.host() = host;
      contact.port() = transport.port();
   }
}

}  // namespace resip
