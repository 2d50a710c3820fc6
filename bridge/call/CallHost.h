// What a call session asks of the bridge around it besides media (which it asks of the media relay
// directly): the two ways out for a message, the local stack's cancel of an unanswered INVITE, and
// leaving the session map. The bridge implements it, so a session never sees the bridge's own state.
#pragma once

#include "resip/rutil/Data.h"
#include "resip/sip/SipMessage.h"

namespace ovt
{

class CallSession;

class CallHost
{
 public:
   CallHost(const CallHost&) = delete;
   CallHost& operator=(const CallHost&) = delete;

   // Toward the phones; the local SIP stack sends its own copy.
   virtual void sendToLocal(const resip::SipMessage& message) = 0;
   // Into the tunnel; false (logged) while the tunnel is not connected, nothing is sent then.
   virtual bool sendToTunnel(const resip::SipMessage& message) = 0;
   // The local stack's client INVITE transaction with this id sends its CANCEL.
   virtual void cancelClientInviteTransaction(const resip::Data& tid) = 0;
   // Only this very session leaves the map: a later dialog that reused the Call-ID keeps its entry.
   virtual void removeSession(const CallSession& session) = 0;

 protected:
   CallHost() = default;
   ~CallHost() = default;
};

}  // namespace ovt
