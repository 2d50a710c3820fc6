// What the SIP routing asks of the bridge around it: who the bridge is right now, and the local SIP
// stack toward the phones. The bridge implements it; the routing never sees the bridge's own state.
#pragma once

#include <memory>

#include "bridge/sip/BridgeIdentity.h"
#include "resip/rutil/Data.h"
#include "resip/sip/SipMessage.h"

namespace ovt
{

class SipRoutingHost
{
 public:
   SipRoutingHost(const SipRoutingHost&) = delete;
   SipRoutingHost& operator=(const SipRoutingHost&) = delete;

   // The bridge's identity as it stands now: its local transport's address may change between passes.
   virtual BridgeIdentity identity() const = 0;
   // Toward the phones; the local SIP stack sends its own copy.
   virtual void sendToLocal(const resip::SipMessage& message) = 0;
   // Toward the phones; the local SIP stack takes the message over.
   virtual void handToLocalStack(std::unique_ptr<resip::SipMessage> message) = 0;
   // The local SIP stack's host name, for the responses the bridge makes itself; empty without a stack.
   virtual resip::Data localHostname() const = 0;

 protected:
   SipRoutingHost() = default;
   ~SipRoutingHost() = default;
};

}  // namespace ovt
