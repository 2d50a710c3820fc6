// A bridge for the routing tests; see BridgeUnderTest.h.
#include "BridgeUnderTest.h"

#include "BridgeHarness.h"

namespace siptest
{

std::unique_ptr<ovt::Bridge> makeBridge()
{
   auto bridge = bridgetest::makeUnstartedBridge(
      {{"PbxSipIP", {"10.0.0.5"}}, {"PbxSipPort", {"5080"}}, {"LocalSipAddr", {"127.0.0.1"}}});
   bridge->uniqueId = "sbc.0a1b2c3d";
   bridge->tunnelConnected = true;
   return bridge;
}

}  // namespace siptest
