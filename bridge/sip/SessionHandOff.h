// Handing a message to its dialog's call session. Requests: ACK, BYE, CANCEL, INVITE, PRACK and
// UPDATE; responses by their CSeq method: BYE, CANCEL, INVITE, PRACK and UPDATE (an ACK has none).
// Only an INVITE or UPDATE request opens a session.
#pragma once

#include "resip/sip/MethodTypes.h"
#include "resip/sip/SipMessage.h"

namespace ovt
{

class CallSession;
class Sessions;

inline bool opensSession(resip::MethodTypes method) { return method == resip::INVITE || method == resip::UPDATE; }

inline bool responsePassesSession(resip::MethodTypes method)
{
   return opensSession(method) || method == resip::BYE || method == resip::CANCEL || method == resip::PRACK;
}

inline bool requestPassesSession(resip::MethodTypes method)
{
   return responsePassesSession(method) || method == resip::ACK;
}

// The session's verdict (one of its on... operations) on a message that passes sessions; true for a
// message without a session. The session is held for the whole call: it may leave the map, even
// through a lost tunnel, before its operation returns.
bool sessionLetsThrough(Sessions& sessions, resip::SipMessage& message,
                        bool (CallSession::*verdict)(resip::SipMessage&));

}  // namespace ovt
