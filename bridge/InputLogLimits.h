// The bridge's log lines that a packet from the tunnel server, or a phone's datagram, can trigger once
// per packet: each writes its first occurrence, then a count at most every 10 s, so a flood costs a
// few lines and no disk. The run-loop thread alone uses them. The SIP routing and the media relay keep
// their own such limits.
#pragma once

#include "resip/rutil/LogThrottle.h"

namespace ovt
{

struct InputLogLimits
{
   resip::LogThrottle unparsableTunnelSip;
   // A message that throws while it is routed, from the tunnel or from a phone.
   resip::LogThrottle failedTunnelSip;
   resip::LogThrottle failedLocalSip;
   resip::LogThrottle unknownTags;
   resip::LogThrottle shortPackets;
};

}  // namespace ovt
