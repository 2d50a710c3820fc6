// How a tunnel reports to the bridge that owns it. Every report runs synchronously on the thread
// that is inside the tunnel at that moment, and the bridge may call back into the tunnel from it.
#pragma once

#include "resip/rutil/Data.h"

namespace ovt
{

class ITunnelTcpNotify
{
 public:
   // The connect was accepted and the first packet queued; before any secure negotiation.
   virtual void onTunnelConnected() = 0;
   // The last step of every failure, also of a connect attempt that never got through.
   virtual void onTunnelDisconnected() = 0;
   // A packet from the tunnel server, tag included.
   virtual void onTunnelPacket(resip::Data& packet) = 0;

 protected:
   // Bridges are never destroyed through this interface.
   ~ITunnelTcpNotify() = default;
};

}  // namespace ovt
