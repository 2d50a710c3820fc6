// The bridge's call sessions by Call-ID: found for each message that a session follows, made for an
// INVITE or UPDATE that opens a dialog, removed when the session says its dialog is over.
#include <memory>

#include "bridge/Bridge.h"
#include "bridge/call/CallSession.h"
#include "bridge/sip/SessionHandOff.h"
#include "resip/sip/SipMessage.h"
#include "service/Logging.h"

namespace ovt
{

std::shared_ptr<CallSession> Bridge::findSession(const resip::SipMessage& message)
{
   const resip::Data& callId = message.header(resip::h_CallId).value();
   const auto found = sessions.find(callId);
   if (found != sessions.end())
   {
      return found->second;
   }
   if (!opensSession(message.method()))
   {
      return nullptr;
   }
   if (message.isResponse())
   {
      if (const resip::LogThrottle::Admission admission = inputLogLimits.strayResponses.admit())
      {
         OVT_LOG(LogLevel::Warning, "Got stray response, no call session found:\n" << message);
         logHeldBack("Got stray response", admission);
      }
      return nullptr;
   }
   // Entered before init, so that a session whose init fails still follows its dialog.
   auto session = std::make_shared<CallSession>(*this);
   sessions[callId] = session;
   session->init(message);
   OVT_LOG(LogLevel::Notice, "New CallSession created: SIP Call-ID = " << session->getCallId());
   return session;
}

bool sessionLetsThrough(Bridge& bridge, resip::SipMessage& message, bool (CallSession::*verdict)(resip::SipMessage&))
{
   const resip::SipMessage& view = message;
   const bool known = bridge.sessions.count(view.header(resip::h_CallId).value()) != 0;
   const std::shared_ptr<CallSession> session = bridge.findSession(message);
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
      // A request that cannot be read opens no dialog: the session made for it goes again.
      if (!known)
      {
         bridge.removeSession(*session);
      }
      throw;
   }
}

void Bridge::removeSession(const CallSession& session)
{
   OVT_LOG(LogLevel::Debug, "Call session ID " << session.getCallId() << " is removed from map");
   // Only this very session: a later dialog that reused the Call-ID keeps its own entry.
   const auto found = sessions.find(session.getCallId());
   if (found != sessions.end() && found->second.get() == &session)
   {
      sessions.erase(found);
   }
}

}  // namespace ovt
