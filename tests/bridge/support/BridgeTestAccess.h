// The tests' way into a bridge's own state: a bridge assembled by hand (a SIP stack with a transport of
// the test's choosing, a unique id) instead of by start, and a look at what it keeps.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "bridge/Bridge.h"
#include "bridge/UdpAndMCastTransport.h"
#include "bridge/media/MediaRelay.h"
#include "bridge/sip/Sessions.h"
#include "resip/stack/SipStack.h"
#include "tunnel/link/TunnelTcp.h"

namespace ovt
{

struct BridgeTestAccess
{
   // The bridge's SIP stack from now on; `transport` (already added to it, or null) is its local one.
   static void giveSipStack(Bridge& bridge, std::unique_ptr<resip::SipStack> stack,
                            UdpAndMCastTransport* transport = nullptr)
   {
      bridge.sipStack = std::move(stack);
      bridge.localTransport = transport;
   }
   static resip::SipStack* sipStack(const Bridge& bridge) { return bridge.sipStack.get(); }
   static UdpAndMCastTransport* localTransport(const Bridge& bridge) { return bridge.localTransport; }
   // One message the SIP stack holds for the bridge, as a pass of the run loop takes it.
   static void handleStackMessage(Bridge& bridge) { bridge.handleStackMessage(); }

   static void setUniqueId(Bridge& bridge, const resip::Data& uniqueId) { bridge.uniqueId = uniqueId; }

   static Sessions& sessions(Bridge& bridge) { return bridge.routing.sessions(); }
   static MediaRelay& media(Bridge& bridge) { return bridge.media; }

   // The bridge's tunnel from now on (null: none), as start would have made it.
   static void giveTunnel(Bridge& bridge, std::unique_ptr<TunnelTcp> tunnel) { bridge.attachTunnel(std::move(tunnel)); }
   static TunnelTcp* tunnel(const Bridge& bridge) { return bridge.tunnel.get(); }

   static const std::string& configError(const Bridge& bridge) { return bridge.configError; }
};

}  // namespace ovt
