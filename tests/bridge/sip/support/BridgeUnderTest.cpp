// A bridge for the routing tests; see BridgeUnderTest.h.
#include "BridgeUnderTest.h"

namespace siptest
{

const ovt::ConfigSection& bridgeSection(ovt::ConfigSection& root)
{
   ovt::ConfigSection& section = root.createPath("Bridge/T");
   section.setValues("ID", {"1"});
   section.setValues("Password", {"secret"});
   section.setValues("TunnelAddr", {"127.0.0.1"});
   section.setValues("TunnelPort", {"5000"});
   section.setValues("PbxSipIP", {"10.0.0.5"});
   section.setValues("PbxSipPort", {"5080"});
   section.setValues("LocalSipAddr", {"127.0.0.1"});
   return section;
}

std::unique_ptr<ovt::Bridge> makeBridge(ovt::ConfigSection& root)
{
   auto bridge = std::make_unique<ovt::Bridge>(bridgeSection(root));
   bridge->uniqueId = "sbc.0a1b2c3d";
   bridge->tunnelConnected = true;
   return bridge;
}

}  // namespace siptest
