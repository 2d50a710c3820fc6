// A bridge built from its configuration section and never started, as the routing tests use it:
// no tunnel and no transport of its own.
#pragma once

#include <memory>

#include "bridge/Bridge.h"

namespace siptest
{

// A bridge "T" whose PBX is 10.0.0.5:5080 and whose phones' side is 127.0.0.1, with unique id
// "sbc.0a1b2c3d" and (unless `tunnelUp` is false) the tunnel reported up.
std::unique_ptr<ovt::Bridge> makeBridge(bool tunnelUp = true);

}  // namespace siptest
