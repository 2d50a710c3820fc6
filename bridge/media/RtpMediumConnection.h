// One media stream of a call: the phone's address, the tunnel side's address, the source port learnt
// from the phone's first datagram and the loopback partner. Shared by the call session's media list
// and the mapping table of the RTP socket that carries it; the bridge's `localMedia` refers to it
// weakly. Every field except `socket` is in network byte order, as the SDP code and the wire use it.
// The call sessions read the fields freely on the run-loop thread but change them only through the
// media relay, whose lock the RTP thread holds while it reads them; `actualPort`, which the RTP thread
// learns, and `heardFromSdpPort`, which it notes, may be read without that lock (a refused offer's
// snapshot copies them).
#pragma once

#include <atomic>
#include <cstdint>

#include "bridge/media/PackedAddress.h"
#include "resip/rutil/Data.h"

namespace ovt
{

class RtpSocket;

struct RtpMediumConnection
{
   RtpMediumConnection() = default;
   // A copy is a snapshot of the fields (a refused offer's undo keeps one).
   RtpMediumConnection(const RtpMediumConnection& other);
   RtpMediumConnection& operator=(const RtpMediumConnection& other);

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

   // The phone's, the tunnel side's and the loopback partner's address as media-map keys.
   PackedAddress localKey() const { return packAddress(localPort, localIp); }
   PackedAddress remoteKey() const { return packAddress(remotePort, remoteIp); }
   PackedAddress partnerKey() const { return packAddress(partnerPort, partnerIp); }
   // Whether a datagram from an unknown port of the phone's address may teach this connection its
   // `actualPort`: only while it has learnt none and has not heard from its SDP port.
   bool learnsSourcePort() const { return actualPort == 0 && !heardFromSdpPort; }

   // "mc{ 192.168.1.10:5004(5006) <=> 10.0.0.7:5004 }", with " = partner" when there is one.
   resip::Data text() const;
};

}  // namespace ovt
