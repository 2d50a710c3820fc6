// A bridge for the routing tests; see BridgeUnderTest.h.
#include "BridgeUnderTest.h"

#include "BridgeHarness.h"
#include "BridgeTestAccess.h"

namespace siptest
{

std::unique_ptr<ovt::Bridge> makeBridge(bool tunnelUp)
{
   auto bridge = bridgetest::makeUnstartedBridge(
      {{"PbxSipIP", {"10.0.0.5"}}, {"PbxSipPort", {"5080"}}, {"LocalSipAddr", {"127.0.0.1"}}});
   ovt::BridgeTestAccess::setUniqueId(*bridge, "sbc.0a1b2c3d");
   if (tunnelUp)
   {
      bridge->onTunnelConnected();
   }
   return bridge;
}

}  // namespace siptest
