// Which SIP methods a dialog's call session follows. Requests: ACK, BYE, CANCEL, INVITE and UPDATE;
// responses by their CSeq method: BYE, CANCEL, INVITE and UPDATE (an ACK has none). Only an INVITE
// or UPDATE starts a session.
#pragma once

#include "resip/MethodTypes.h"

namespace ovt
{

inline bool opensSession(resip::MethodTypes method) { return method == resip::INVITE || method == resip::UPDATE; }

inline bool responsePassesSession(resip::MethodTypes method)
{
   return opensSession(method) || method == resip::BYE || method == resip::CANCEL;
}

inline bool requestPassesSession(resip::MethodTypes method)
{
   return responsePassesSession(method) || method == resip::ACK;
}

}  // namespace ovt
