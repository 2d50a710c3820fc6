// Joins a call's SDP to the bridge's media relay. The phone's SDP is read: each m= line's address
// becomes the phone side of a media connection, registered with the media maps and an RTP socket,
// and the body goes on with its values unchanged. The tunnel side's SDP is read the same way for the
// far end's address, then rewritten so that the phone sends each stream to the bridge's RTP socket
// (or, for a forward loopback, straight to the partner phone).
//
// m= lines and the session's media connections are paired by position only. Addresses and ports are
// kept in network order, as the connections and the media maps hold them.
//
// An m= line with port 0 is a declined or removed stream (RFC 3264): it gets no socket and keeps its
// port 0 in both directions. A rewritten SDP stays valid: every stream keeps an address that is
// right for it, a replaced address loses its multicast suffixes, and a stream on old-style hold
// (c= 0.0.0.0) stays on hold. A rewritten stream loses the attributes that name the far end's own
// addresses (RTCP, ICE), and so does the session once any stream is rewritten.
#include <arpa/inet.h>

#include <cstdint>

#include "bridge/call/CallSession.h"
#include "bridge/media/PackedAddress.h"
#include "bridge/media/RtpMediumConnection.h"
#include "bridge/media/RtpSocket.h"
#include "resip/rutil/DnsUtil.h"
#include "resip/sip/SdpContents.h"

namespace ovt
{

namespace
{

using Session = resip::SdpContents::Session;
using Medium = Session::Medium;

// 0 for an empty address and for anything but a dotted IPv4 address.
std::uint32_t ipv4Of(const resip::Data& text)
{
   in_addr address{};
   return resip::DnsUtil::inet_pton(text, address) ? address.s_addr : 0;
}

// The session-level c= line's address.
std::uint32_t sessionAddressOf(const Session& session) { return ipv4Of(session.connection().getAddress()); }

// The m= line's own first c= line, or else the session's.
std::uint32_t mediumAddressOf(const Medium& medium, std::uint32_t sessionAddress)
{
   const auto& own = medium.getMediumConnections();
   return own.empty() ? sessionAddress : ipv4Of(own.front().getAddress());
}

std::uint16_t networkPort(unsigned long port) { return htons(static_cast<std::uint16_t>(port)); }

// A port number read from SDP text, in network order; 0 when it is no port at all.
std::uint16_t networkPortOrNone(long port)
{
   return port > 0 && port <= 0xFFFF ? htons(static_cast<std::uint16_t>(port)) : 0;
}

enum class DisabledStream
{
   PairsWithPortOne,  // the phone's rule: m= port + 1 whatever the port
   HasNoRtcp          // the tunnel side's rule: a port of 0 announces no RTCP port
};

// The RTCP port announced for an m= line, in host order. Only the exact profiles RTP/AVP and RTP/SAVP
// count (not RTP/AVPF or RTP/SAVPF); an "rtcp" attribute of the medium, else of the session, names it,
// else it is the port above the RTP port.
long announcedRtcpPort(const Medium& medium, const Session& session, DisabledStream disabled)
{
   const resip::Data& protocol = medium.protocol();
   if (protocol != "RTP/AVP" && protocol != "RTP/SAVP")
   {
      return 0;
   }
   if (medium.exists("rtcp"))
   {
      return medium.getValues("rtcp").front().convertInt();
   }
   if (session.exists("rtcp"))
   {
      return session.getValues("rtcp").front().convertInt();
   }
   if (medium.port() == 0 && disabled == DisabledStream::HasNoRtcp)
   {
      return 0;
   }
   return static_cast<long>(medium.port()) + 1;
}

bool isDeclined(const Medium& medium) { return medium.port() == 0; }

// RFC 2543's hold: the far end is not to be sent media at all.
bool isOldStyleHold(const resip::Data& address) { return address == "0.0.0.0"; }

// Attributes that name the far end's own transport addresses: its RTCP address (RFC 3605) and ICE
// (RFC 8839, RFC 8840). The bridge relays neither RTCP nor ICE, so once a stream's address is the
// bridge's, a phone that used them would send past the bridge.
const char* const FarEndAddressAttributes[] = {"rtcp",    "candidate",   "remote-candidates", "ice-ufrag",
                                               "ice-pwd", "ice-options", "ice-lite",          "end-of-candidates"};

// A medium or the session.
template <class Holder>
void dropFarEndAddresses(Holder& holder)
{
   for (const char* key : FarEndAddressAttributes)
   {
      holder.clearAttribute(key);
   }
}

// A TTL or an address count belongs to the multicast address that `address` replaces.
void pointAt(Session::Connection& line, const resip::Data& address)
{
   line = Session::Connection(resip::SdpContents::IP4, address);
}

}  // namespace

void CallSession::processLocalSdp(resip::SdpContents& sdp)
{
   // Through the modifying accessor: the body is written anew from its parsed form, values unchanged.
   Session& session = sdp.session();
   OVT_LOG(LogLevel::Notice, "Local SDP processing for session " << callId << ", state=" << state);
   OVT_LOG(LogLevel::Debug, "SDP:\n" << sdp.getBodyData());

   const std::uint32_t sessionAddress = sessionAddressOf(session);
   std::size_t cursor = 0;
   for (const Medium& medium : session.media())
   {
      if (cursor == media.size())
      {
         media.push_back(std::make_shared<RtpMediumConnection>());
      }
      const std::shared_ptr<RtpMediumConnection> connection = media[cursor++];

      relay->resetMapping(connection, mediumAddressOf(medium, sessionAddress), networkPort(medium.port()));
      relay->setLocalRtcpPort(
         *connection, networkPortOrNone(announcedRtcpPort(medium, session, DisabledStream::PairsWithPortOne)));
      if (state == LOffer)
      {
         // A new offer from the phone ends any loopback; a new "FWLP" may pair the stream again.
         OVT_LOG(LogLevel::Debug, "Resetting partner (on Offer), was " << ipText(connection->getPartnerIp()) << ":"
                                                                       << ntohs(connection->getPartnerPort()));
         relay->clearPartner(*connection);
      }
      if (isDeclined(medium))
      {
         // Also a stream that an earlier SDP had registered.
         relay->unregisterMedia(connection);
         continue;
      }
      relay->registerLocalMedia(connection, callId);
   }

   for (std::size_t gone = cursor; gone < media.size(); ++gone)
   {
      relay->unregisterMedia(media[gone]);
   }
   media.resize(cursor);
}

void CallSession::processRemoteSdp(resip::SdpContents& sdp, const resip::Data& destination)
{
   Session& session = sdp.session();
   OVT_LOG(LogLevel::Notice, "Remote SDP processing for session " << callId << ", state=" << state);
   OVT_LOG(LogLevel::Debug, "Original SDP:\n" << sdp.getBodyData());

   const std::uint32_t sessionAddress = sessionAddressOf(session);
   const resip::Data sessionAddressText = session.connection().getAddress();
   // The session's c= line is rewritten once, for the first stream that gets a socket (and added
   // then when that stream has no address at all); a later stream whose address differs from it
   // gets a c= line of its own.
   bool sessionAddressPending = true;

   // Session-level ICE goes once a stream is rewritten; the streams' RTCP ports are read before that.
   bool anyRewritten = false;

   std::vector<std::shared_ptr<RtpMediumConnection>> previous;
   previous.swap(media);
   std::size_t reused = 0;
   unsigned int index = 0;
   for (Medium& medium : session.media())
   {
      const std::uint32_t mediumIndex = index++;
      if (reused < previous.size())
      {
         media.push_back(previous[reused++]);
      }
      else
      {
         media.push_back(std::make_shared<RtpMediumConnection>());
      }
      const std::shared_ptr<RtpMediumConnection> connection = media.back();

      const std::uint16_t port = networkPort(medium.port());
      if (connection->getRemotePort() != 0 && connection->getRemotePort() != port)
      {
         OVT_LOG(LogLevel::Debug, "Specified remote port (" << medium.port() << ") differs from stored: "
                                                            << ntohs(connection->getRemotePort()));
         relay->clearPartner(*connection);
      }
      const std::uint16_t rtcpPort = networkPortOrNone(announcedRtcpPort(medium, session, DisabledStream::HasNoRtcp));

      const std::uint32_t address = mediumAddressOf(medium, sessionAddress);
      if (connection->getPartnerIp() != 0 && connection->getRemoteIp() != 0 && connection->getRemoteIp() != address)
      {
         OVT_LOG(LogLevel::Debug, "Specified remote IP (" << ipText(address) << ") differs from stored: "
                                                          << ipText(connection->getRemoteIp()));
         relay->clearPartner(*connection);
      }
      relay->setRemoteAddress(*connection, address, port, rtcpPort);

      if (isDeclined(medium))
      {
         relay->unregisterMedia(connection);
         OVT_LOG(LogLevel::Debug, "MC #" << mediumIndex << " is declined: " << connection->text());
         continue;
      }
      if (!connection->getSocket())
      {
         relay->registerRemoteMedia(connection, callId, destination);
      }
      else
      {
         // A forward loopback may have been announced since the last SDP.
         relay->findLoopback(*connection);
      }

      if (!connection->getSocket())
      {
         // The stream is disabled toward the phone; the call's other streams go on.
         OVT_LOG(LogLevel::Err, "Failed to register remote MC " << connection->text());
         medium.getMediumConnections().clear();
         medium.setPort(0);
         continue;
      }

      OVT_LOG(LogLevel::Debug, "MC #" << mediumIndex << ": " << connection->text());
      auto& ownConnections = medium.getMediumConnections();
      const bool looped = connection->getPartnerIp() != 0;
      const bool held =
         isOldStyleHold(ownConnections.empty() ? sessionAddressText : ownConnections.front().getAddress());
      const resip::Data announced = held     ? resip::Data("0.0.0.0")
                                    : looped ? ipText(connection->getPartnerIp())
                                             : connection->getSocket()->localAddressFor(destination);
      if (sessionAddressPending)
      {
         sessionAddressPending = false;
         if (session.isConnection() || ownConnections.empty())
         {
            pointAt(session.connection(), announced);
            OVT_LOG(LogLevel::Debug,
                    "Session connection address is set to: " << session.connection().getAddress());
         }
      }
      if (!ownConnections.empty())
      {
         pointAt(ownConnections.front(), announced);
         OVT_LOG(LogLevel::Debug, "Medium connection address is set to: " << ownConnections.front().getAddress());
      }
      else if (session.connection().getAddress() != announced)
      {
         medium.addConnection(Session::Connection(resip::SdpContents::IP4, announced));
         OVT_LOG(LogLevel::Debug, "Medium connection address is added: " << announced);
      }
      const std::uint16_t announcedPort =
         looped ? ntohs(connection->getPartnerPort()) : connection->getSocket()->port();
      medium.setPort(announcedPort);
      // One port is bound for the stream, whatever count the far end announced.
      medium.setMulticast(1);
      OVT_LOG(LogLevel::Debug, "Medium port is set to: " << announcedPort);
      dropFarEndAddresses(medium);
      anyRewritten = true;
   }
   if (anyRewritten)
   {
      dropFarEndAddresses(session);
   }
   OVT_LOG(LogLevel::Debug, "Modified SDP:\n" << sdp.getBodyData());

   for (std::size_t gone = reused; gone < previous.size(); ++gone)
   {
      relay->unregisterMedia(previous[gone]);
   }
}

}  // namespace ovt
