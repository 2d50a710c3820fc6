// What the fuzz targets of the bridge and the tunnel share besides the log: a bridge built from a
// small configuration and never started. Such a bridge has no SIP transport, RTP socket or tunnel of
// its own: nothing it does reaches the network.
#pragma once

#include <memory>

#include "FuzzLog.h"
#include "bridge/Bridge.h"
#include "service/ConfigSection.h"

namespace fuzz
{

// The section "[Bridge/Fuzz]": PBX 127.0.0.5:5080, phones' side 127.0.0.1:5070, a tunnel server on
// 127.0.0.1 that is never contacted. Parsed once.
const ovt::ConfigSection& bridgeSection();

// A bridge of that section with the unique id "sbc.0a1b2c3d".
std::unique_ptr<ovt::Bridge> makeBridge();

// Two RTP sockets as a start would leave them, bound to 127.0.0.1 on ports 40000 and 40002, but never
// opened: media is registered and SDP rewritten, and nothing is sent.
void giveRtpSockets(ovt::Bridge& bridge);

}  // namespace fuzz
