// See FuzzSupport.h.
#include "FuzzSupport.h"

#include <cstdint>
#include <sstream>

#include <arpa/inet.h>

#include "tests/bridge/support/BridgeTestAccess.h"
#include "tests/bridge/support/MediaRelayInspector.h"
#include "tests/bridge/support/RtpSocketTestAccess.h"

namespace fuzz
{

namespace
{

// The single section below "[Bridge]"; its NumRtpPorts of 2 matches the two sockets giveRtpSockets
// sets up.
const char* const BridgeConfigText =
   "[Bridge/Fuzz]\n"
   "ID = 1001\n"
   "Password = secret\n"
   "TunnelAddr = 127.0.0.1\n"
   "TunnelPort = 5500\n"
   "SecurityMode = 0\n"
   "PbxSipIP = 127.0.0.5\n"
   "PbxSipPort = 5080\n"
   "LocalSipAddr = 127.0.0.1\n"
   "LocalSipPort = 5070\n"
   "NumRtpPorts = 2\n";

}  // namespace

const ovt::ConfigSection& bridgeSection()
{
   // root lives for the whole process, so the section pointer into it stays valid.
   static ovt::ConfigSection root;
   // The lambda runs only on the first call; later calls reuse the section it found.
   static const ovt::ConfigSection* const section = [] {
      std::istringstream text(BridgeConfigText);
      std::ostringstream echo;
      root.parse(text, echo);
      return root.find("Bridge/Fuzz");
   }();
   return *section;
}

std::unique_ptr<ovt::Bridge> makeBridge()
{
   auto bridge = std::make_unique<ovt::Bridge>(bridgeSection());
   ovt::BridgeTestAccess::setUniqueId(*bridge, "sbc.0a1b2c3d");
   return bridge;
}

void giveRtpSockets(ovt::Bridge& bridge)
{
   // Resizing to two default sockets comes first, so the loop fills in each one.
   mediaprobe::rtpSockets(bridge).resize(2);
   std::uint16_t port = 40000;
   for (ovt::RtpSocket& socket : mediaprobe::rtpSockets(bridge))
   {
      // Each socket is tied to the bridge's own media relay, as a start would tie it.
      ovt::RtpSocketTestAccess::setRelay(socket, &ovt::BridgeTestAccess::media(bridge));
      sockaddr_in& boundAddress = ovt::RtpSocketTestAccess::boundAddress(socket);
      boundAddress.sin_family = AF_INET;
      // Port and address are stored in network byte order; the port steps by two, giving 40000 and
      // 40002.
      boundAddress.sin_port = htons(port);
      boundAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      port += 2;
   }
}

}  // namespace fuzz
