// One media stream of a call: the phone's address, the tunnel side's address, the source port learnt
// from the phone's first datagram and the loopback partner. Shared by the call session's media list
// and the mapping table of the RTP socket that carries it; the bridge's `localMedia` refers to it
// weakly. Every field except `socket` is in network byte order, as the SDP code and the wire use it.
//
// Only the media relay changes the fields, under its lock, which the RTP thread holds while it reads
// them; the call sessions read them freely on the run-loop thread through the accessors. Under the
// same lock on the RTP thread, the RTP socket that carries the stream learns `actualPort` and notes
// `heardFromSdpPort`; both are atomic, so they may be read without that lock (a refused offer's
// snapshot copies them).
#pragma once

#include <atomic>
#include <cstdint>

#include "bridge/media/PackedAddress.h"
#include "resip/rutil/Data.h"

namespace ovt
{

class MediaRelay;
class RtpSocket;

class RtpMediumConnection
{
 public:
   RtpMediumConnection() = default;
   // A copy is a snapshot of the fields (a refused offer's undo keeps one). There is no assignment:
   // it would change a live connection's fields past the relay.
   RtpMediumConnection(const RtpMediumConnection& other);
   RtpMediumConnection& operator=(const RtpMediumConnection&) = delete;

   RtpSocket* getSocket() const { return socket; }
   std::uint16_t getLocalPort() const { return localPort; }
   std::uint32_t getLocalIp() const { return localIp; }
   std::uint16_t getRemotePort() const { return remotePort; }
   std::uint32_t getRemoteIp() const { return remoteIp; }
   std::uint16_t getLocalRtcpPort() const { return localRtcpPort; }
   std::uint16_t getRemoteRtcpPort() const { return remoteRtcpPort; }
   std::uint16_t getActualPort() const { return actualPort; }
   std::uint16_t getPartnerPort() const { return partnerPort; }
   std::uint32_t getPartnerIp() const { return partnerIp; }

   // The phone's, the tunnel side's and the loopback partner's address as media-map keys.
   PackedAddress localKey() const { return packAddress(localPort, localIp); }
   PackedAddress remoteKey() const { return packAddress(remotePort, remoteIp); }
   PackedAddress partnerKey() const { return packAddress(partnerPort, partnerIp); }
   // Whether a datagram from an unknown port of the phone's address may teach this connection its
   // `actualPort`: only while it has learnt none and has not heard from its SDP port.
   bool learnsSourcePort() const { return actualPort == 0 && !heardFromSdpPort; }

   // "mc{ 192.168.1.10:5004(5006) <=> 10.0.0.7:5004 }", with " = partner" when there is one.
   resip::Data text() const;

 private:
   // The relay registers, moves and pairs the stream and sets its addresses; the socket learns
   // `actualPort` and notes `heardFromSdpPort`.
   friend class MediaRelay;
   friend class RtpSocket;
   friend struct RtpMediumConnectionTestAccess;

   RtpSocket* socket = nullptr;
   std::uint16_t localPort = 0;
   std::uint32_t localIp = 0;
   std::uint16_t remotePort = 0;
   std::uint32_t remoteIp = 0;
   std::uint16_t localRtcpPort = 0;
   std::uint16_t remoteRtcpPort = 0;
   // Learnt once, never cleared; 0 until then.
   std::atomic<std::uint16_t> actualPort{0};
   // A datagram came from `localPort` itself: the phone sends where its SDP says, so a datagram from
   // another port of its address is some other stream's. Cleared when the phone's address moves.
   std::atomic<bool> heardFromSdpPort{false};
   std::uint16_t partnerPort = 0;
   // 0: no loopback partner.
   std::uint32_t partnerIp = 0;
};

}  // namespace ovt
