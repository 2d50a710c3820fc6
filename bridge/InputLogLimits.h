// The bridge's log lines that a packet from outside (a phone, any LAN host, the tunnel server) can
// trigger once per packet: each writes its first occurrence, then a count at most every 10 s, so a
// flood costs a few lines and no disk. The run-loop thread uses them under the bridge's mutex.
#pragma once

#include "resip/rutil/LogThrottle.h"
#include "service/Logging.h"

namespace ovt
{

struct InputLogLimits
{
   resip::LogThrottle unparsableTunnelSip;
   // Keyed by the header that is missing.
   resip::LogThrottle incompleteTunnelRequests;
   resip::LogThrottle unknownTags;
   resip::LogThrottle shortPackets;
   resip::LogThrottle strayResponses;
   // "RTP0" packets with blocks for no registered phone: one line per packet at the most.
   resip::LogThrottle rtpForNobody;
};

// For a line whose text runs over several lines (a whole message), the count goes on a line of its
// own that names the kind: "Got stray response (12 more in the last 10 s)".
inline void logHeldBack(const char* kind, const resip::LogThrottle::Admission& admission)
{
   if (admission.heldBack != 0)
   {
      OVT_LOG(LogLevel::Warning, kind << admission);
   }
}

}  // namespace ovt
