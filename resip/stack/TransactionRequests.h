// The requests the transaction layer makes itself from a client INVITE (RFC 3261 section 9.1
// and 17.1.1.3): its CANCEL and the ACK of a non-2xx final response. Both reuse the INVITE's top
// Via, so they belong to the INVITE's transaction at the callee.
#pragma once

#include <memory>

namespace resip
{

class SipMessage;

std::unique_ptr<SipMessage> makeCancel(const SipMessage& invite);
std::unique_ptr<SipMessage> makeFailureAck(const SipMessage& invite, const SipMessage& response);

}  // namespace resip
