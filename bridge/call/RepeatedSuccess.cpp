// A 2xx to an INVITE that crosses again. The answerer repeats its 2xx until the caller's ACK reaches
// it (RFC 3261 §13.3.1.4), a forking PBX side sends one per dialog, and a proxy forwards each
// (§16.7 step 10); the local stack's transaction ended on the first 2xx, so only the session can let
// them through. A repetition (same transaction, CSeq and To tag; from the tunnel side any To tag) and
// the ACK that the first draws cross unchanged in state, the tunnel side's bodies rewritten exactly as
// the first time: the bridge relays the media of the first dialog only, and the caller ends the others
// (§13.2.2.4).
#include "bridge/call/CallSession.h"
#include "resip/sip/NameAddr.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{

resip::Data toTagOf(const resip::SipMessage& message)
{
   const resip::NameAddr& to = message.header(resip::h_To);
   return to.exists(resip::p_tag) ? to.param(resip::p_tag) : resip::Data::Empty;
}

std::unique_ptr<resip::Contents> copyOfBody(const resip::SipMessage& message)
{
   const resip::Contents* const body = message.getContents();
   return std::unique_ptr<resip::Contents>(body ? body->clone() : nullptr);
}

}  // namespace

std::unique_ptr<CallSession::InviteSuccess>& CallSession::successAnsweredBy(Side responder)
{
   return responder == Side::Phone ? phoneSuccess : tunnelSuccess;
}

const std::unique_ptr<CallSession::InviteSuccess>& CallSession::successAnsweredBy(Side responder) const
{
   return responder == Side::Phone ? phoneSuccess : tunnelSuccess;
}

void CallSession::rememberSuccess(const resip::SipMessage& response, Side responder, const resip::Data& tid)
{
   auto success = std::make_unique<InviteSuccess>();
   success->tid = tid;
   success->cseq = response.header(resip::h_CSeq).sequence();
   success->toTag = toTagOf(response);
   if (responder == Side::Tunnel)
   {
      success->body = copyOfBody(response);
   }
   successAnsweredBy(responder) = std::move(success);
}

void CallSession::rememberAck(const resip::SipMessage& ack, Side sender)
{
   // Only the tunnel side's ACK is rewritten; the phone's goes on as it came.
   if (sender != Side::Tunnel || !repeatsAcknowledgedSuccess(ack, sender))
   {
      return;
   }
   successAnsweredBy(Side::Phone)->ackBody = copyOfBody(ack);
}

bool CallSession::repeatsSuccess(const resip::SipMessage& response, Side responder, const resip::Data& tid) const
{
   const std::unique_ptr<InviteSuccess>& success = successAnsweredBy(responder);
   if (!success || response.method() != resip::INVITE)
   {
      return false;
   }
   const int status = response.header(resip::h_StatusLine).statusCode();
   // Whatever its To tag when the tunnel side answered: a forking PBX side's every 2xx reaches the phone.
   return status >= 200 && status < 300 && tid == success->tid &&
          response.header(resip::h_CSeq).sequence() == success->cseq &&
          (responder == Side::Tunnel || toTagOf(response) == success->toTag);
}

bool CallSession::passRepeatedSuccess(resip::SipMessage& response, Side responder)
{
   const std::unique_ptr<InviteSuccess>& success = successAnsweredBy(responder);
   OVT_LOG(LogLevel::Debug, "Repeated 2xx crosses again: " << response.brief());
   if (responder != Side::Tunnel || !response.getContents())
   {
      return true;
   }
   // The tunnel side's SDP never reaches the phone unrewritten: a fork's answer to a call whose own
   // 2xx carried none (it was answered in a reliable provisional) goes without.
   response.setContents(success->body.get());
   return true;
}

bool CallSession::repeatsAcknowledgedSuccess(const resip::SipMessage& ack, Side sender) const
{
   // The ACK answers the 2xx that the other side gave to this side's INVITE.
   const std::unique_ptr<InviteSuccess>& success = successAnsweredBy(sender == Side::Phone ? Side::Tunnel : Side::Phone);
   return success && ack.header(resip::h_CSeq).sequence() == success->cseq && toTagOf(ack) == success->toTag;
}

bool CallSession::passRepeatedAck(resip::SipMessage& ack, Side sender)
{
   const std::unique_ptr<InviteSuccess>& success = successAnsweredBy(sender == Side::Phone ? Side::Tunnel : Side::Phone);
   OVT_LOG(LogLevel::Debug, "ACK of a repeated 2xx crosses again: " << ack.brief());
   if (success->ackBody && ack.getContents())
   {
      ack.setContents(success->ackBody.get());
   }
   return true;
}

}  // namespace ovt
