// The bridge's call sessions by Call-ID; see Sessions.h.
#include "bridge/sip/Sessions.h"

#include <vector>

#include "bridge/sip/SessionHandOff.h"
#include "service/HeldBackLine.h"
#include "service/Logging.h"

namespace ovt
{

std::shared_ptr<CallSession> Sessions::findSession(const resip::SipMessage& message)
{
   const resip::Data& callId = message.header(resip::h_CallId).value();
   const auto found = byCallId.find(callId);
   if (found != byCallId.end())
   {
      return found->second;
   }
   if (!opensSession(message.method()))
   {
      return nullptr;
   }
   if (message.isResponse())
   {
      if (const resip::LogThrottle::Admission admission = strayResponses.admit())
      {
         OVT_LOG(LogLevel::Warning, "Got stray response, no call session found:\n" << message);
         logHeldBack("Got stray response", admission);
      }
      return nullptr;
   }
   // Entered before init, so that a session whose init fails still follows its dialog.
   auto session = std::make_shared<CallSession>(host, relay);
   byCallId[callId] = session;
   session->init(message);
   OVT_LOG(LogLevel::Notice, "New CallSession created: SIP Call-ID = " << session->getCallId());
   return session;
}

void Sessions::removeSession(const CallSession& session)
{
   OVT_LOG(LogLevel::Debug, "Call session ID " << session.getCallId() << " is removed from map");
   const auto found = byCallId.find(session.getCallId());
   if (found != byCallId.end() && found->second.get() == &session)
   {
      byCallId.erase(found);
   }
}

void Sessions::enter(const std::shared_ptr<CallSession>& session) { byCallId[session->getCallId()] = session; }

void Sessions::terminateAll()
{
   // A copy: terminating a session takes it out of the map.
   std::vector<std::shared_ptr<CallSession>> calls;
   calls.reserve(byCallId.size());
   for (const auto& entry : byCallId)
   {
      calls.push_back(entry.second);
   }
   for (const std::shared_ptr<CallSession>& call : calls)
   {
      call->terminate();
   }
}

std::shared_ptr<CallSession> Sessions::find(const resip::Data& callId) const
{
   const auto found = byCallId.find(callId);
   return found == byCallId.end() ? nullptr : found->second;
}

bool sessionLetsThrough(Sessions& sessions, resip::SipMessage& message,
                        bool (CallSession::*verdict)(resip::SipMessage&))
{
   const resip::SipMessage& view = message;
   const bool known = sessions.contains(view.header(resip::h_CallId).value());
   const std::shared_ptr<CallSession> session = sessions.findSession(message);
   if (!session)
   {
      return true;
   }
   try
   {
      return ((*session).*verdict)(message);
   }
   catch (...)
   {
      // A request that cannot be read, or whose handling failed midway, opens no dialog: the session
      // made for it goes again, with whatever media it had registered by then.
      if (!known)
      {
         session->abandon();
         sessions.removeSession(*session);
      }
      throw;
   }
}

}  // namespace ovt
