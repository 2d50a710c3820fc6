// The bridge as its tunnel's owner: it keeps `tunnelConnected`, ends every call when the tunnel is
// lost, and dispatches each packet from the tunnel by its four-byte tag:
//   "Sip0" a SIP message for the phones     "RTP0" packed RTP blocks for the phones
//   "FWLP" a forward loopback to record     "PLBK" a loopback notice, only logged
//   "APDU" the UDP side channel's token, handed back to the tunnel
// Anything else, and a packet too short for its tag's payload, is logged with its bytes and dropped.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "bridge/Bridge.h"
#include "bridge/media/LoopbackPacket.h"
#include "resip/sip/SipMessage.h"
#include "resip/sip/Helper.h"
#include "service/ExceptionGuard.h"
#include "service/HeldBackLine.h"
#include "service/HexDump.h"
#include "service/Logging.h"
#include "tunnel/framing/PacketTag.h"

namespace ovt
{

namespace
{

void logDump(const resip::Data& packet)
{
   // Packets are at most 65535 bytes (2048 over UDP); the cap only keeps the length's type honest.
   const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(packet.size(), 65535));
   OVT_LOG(LogLevel::Debug, "Dump:\r\n--------\r\n" << hexDump(packet.data(), length));
}

// A packet's tag and length (up to 4 bytes of tag) as a throttle's source key: each kind of odd packet
// is shown once with its dump, and the repeats are counted.
std::uint64_t tagKey(const resip::Data& packet)
{
   std::uint64_t key = std::min<std::size_t>(packet.size(), 0xffff);
   for (std::size_t index = 0; index < PacketTagSize && index < packet.size(); ++index)
   {
      key = (key << 8) | static_cast<unsigned char>(packet[index]);
   }
   return key;
}

void logShortLoopback(resip::LogThrottle& throttle, const resip::Data& packet)
{
   if (const resip::LogThrottle::Admission admission = throttle.admit(tagKey(packet)))
   {
      OVT_LOG(LogLevel::Warning, "Short packet: signature = " << packet.substr(0, PacketTagSize) << ", "
                                                             << packet.size() << " bytes, " << LoopbackPacketSize
                                                             << " expected" << admission);
      logDump(packet);
   }
}

// A request whose handling failed midway (out of descriptors or memory, say) still gets its final
// answer, RFC 3261 §21.5.4; it is made from the packet as it came, since the handling may have changed
// the parsed copy (its Via, its Route).
void answerUnavailable(Bridge& bridge, const resip::Data& packet)
{
   runGuarded("while answering a failed SIP request from Tunnel", [&bridge, &packet] {
      const std::unique_ptr<resip::SipMessage> request(resip::SipMessage::make(packet.substr(PacketTagSize)));
      if (!request)
      {
         return false;
      }
      OVT_LOG(LogLevel::Warning, "Tunnel SIP request " << request->brief()
                                                       << " failed midway; answered 503 Service Unavailable");
      const std::unique_ptr<resip::SipMessage> answer(
         resip::Helper::makeResponse(*request, 503, "Service Unavailable"));
      return bridge.sendToTunnel(*answer);
   });
}

// Unreadable packets, and messages that throw, are written once, then counted through the limits.
void routeSipPacket(Bridge& bridge, InputLogLimits& limits, const resip::Data& packet)
{
   resip::LogThrottle& unparsable = limits.unparsableTunnelSip;
   // Set once a request that needs an answer is handed on: a failure after that point answers it.
   bool answerOwed = false;
   // A message not yet handed to the SIP stack when something throws goes with the unique_ptr.
   const bool handled = runGuarded("while processing SIP message from Tunnel", &limits.failedTunnelSip,
                                   [&bridge, &unparsable, &packet, &answerOwed] {
      std::unique_ptr<resip::SipMessage> message(resip::SipMessage::make(packet.substr(PacketTagSize)));
      if (!message)
      {
         if (const resip::LogThrottle::Admission admission = unparsable.admit())
         {
            OVT_LOG(LogLevel::Warning, "Couldn't build SIP message from tunnel's packet:\n" << packet);
            logHeldBack("Couldn't build SIP message from tunnel's packet", admission);
         }
         return false;
      }
      // Refused before the whole message is written: a flood of them must not fill the log.
      if (message->isRequest() && bridge.refusesTunnelRequest(*message))
      {
         return true;
      }
      OVT_LOG(LogLevel::Notice, "Received SIP message from tunnel:\n" << *message);
      answerOwed = message->isRequest() && message->method() != resip::ACK;
      bridge.routeTunnelMessage(std::move(message));
      return true;
   });
   if (!handled && answerOwed)
   {
      answerUnavailable(bridge, packet);
   }
}

}  // namespace

void Bridge::onTunnelConnected() { tunnelConnected = true; }

void Bridge::onTunnelDisconnected()
{
   // Only the run loop meets a tunnel failure: the RTP thread's direct writes leave theirs to its pass.
   runLoopThread.check();
   tunnelConnected = false;
   OVT_LOG(LogLevel::Warning, "Tunnel disconnected. Terminating all active calls.");
   routing.sessions().terminateAll();
}

void Bridge::onTunnelPacket(resip::Data& packet)
{
   if (hasTag(packet, "Sip0"))
   {
      routeSipPacket(*this, inputLogLimits, packet);
      return;
   }
   if (hasTag(packet, "RTP0"))
   {
      media.sendRtpToLocal(packet);
      return;
   }
   const bool forwardLoopback = hasTag(packet, "FWLP");
   if (forwardLoopback || hasTag(packet, "PLBK"))
   {
      const std::optional<LoopbackPair> pair = readLoopbackPair(packet);
      if (!pair)
      {
         logShortLoopback(inputLogLimits.shortPackets, packet);
      }
      else if (forwardLoopback)
      {
         media.addForwardLoopback(*pair);
      }
      else
      {
         OVT_LOG(LogLevel::Notice, "Loopback: " << addressText(pair->first) << " <=> " << addressText(pair->second));
      }
      return;
   }
   if (hasTag(packet, "APDU"))
   {
      if (tunnel)
      {
         tunnel->startUdpChannel(packet);
      }
      return;
   }
   if (const resip::LogThrottle::Admission admission = inputLogLimits.unknownTags.admit(tagKey(packet)))
   {
      OVT_LOG(LogLevel::Notice, "Unknown packet: signature = " << packet.substr(0, PacketTagSize) << admission);
      logDump(packet);
   }
}

}  // namespace ovt
