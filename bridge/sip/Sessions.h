// The bridge's call sessions by Call-ID, in byte-wise order: found for each message that a session
// follows, made for an INVITE or UPDATE request that opens a dialog, removed when the session says its
// dialog is over, and all ended when the tunnel is lost. At most one entry per Call-ID. The map holds
// one reference to each session; whoever calls into a session holds another for the whole call, so a
// session that removes itself lives until its caller lets go.
//
// Not locked: only the run loop's thread uses it, in its passes (a lost tunnel included, which that
// thread alone meets).
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "bridge/call/CallSession.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/sip/SipMessage.h"

namespace ovt
{

class Sessions
{
 public:
   // New sessions are made with `host` as their way to the rest of the bridge, and `relay` for media.
   Sessions(CallHost& host, MediaRelay& relay) : host(host), relay(relay) {}
   Sessions(const Sessions&) = delete;
   Sessions& operator=(const Sessions&) = delete;

   // The message's session; a new one for an INVITE or UPDATE request without one; else empty.
   std::shared_ptr<CallSession> findSession(const resip::SipMessage& message);
   // Only this very session: a later dialog that reused the Call-ID keeps its own entry.
   void removeSession(const CallSession& session);
   // The session follows its Call-ID's dialog from now on, in place of any other of that Call-ID.
   void enter(const std::shared_ptr<CallSession>& session);
   // Every session is terminated; each leaves the map as it ends.
   void terminateAll();

   // The session of this Call-ID, or empty.
   std::shared_ptr<CallSession> find(const resip::Data& callId) const;
   bool contains(const resip::Data& callId) const { return byCallId.count(callId) != 0; }
   std::size_t size() const { return byCallId.size(); }
   bool empty() const { return byCallId.empty(); }

 private:
   CallHost& host;
   MediaRelay& relay;
   std::map<resip::Data, std::shared_ptr<CallSession>> byCallId;
   // Responses that no session follows, which either side can send at will.
   resip::LogThrottle strayResponses;
};

}  // namespace ovt
