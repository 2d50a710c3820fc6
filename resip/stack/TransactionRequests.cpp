#include "resip/stack/TransactionRequests.h"

#include "resip/sip/SipMessage.h"

namespace resip
{

namespace
{
const std::uint32_t kMaxForwards = 70;

// The parts CANCEL and ACK copy from the INVITE; `method` names the new request.
std::unique_ptr<SipMessage> makeFromInvite(const SipMessage& invite, MethodTypes method)
{
   auto request = std::make_unique<SipMessage>();
   request->header(h_RequestLine) = RequestLine(method);
   request->header(h_RequestLine).uri() = invite.header(h_RequestLine).uri();
   request->header(h_Vias).push_back(invite.header(h_Vias).front());
   request->header(h_From) = invite.header(h_From);
   request->header(h_To) = invite.header(h_To);
   request->header(h_CallId) = invite.header(h_CallId);
   request->header(h_CSeq).sequence() = invite.header(h_CSeq).sequence();
   request->header(h_CSeq).method() = method;
   request->header(h_MaxForwards).value() = kMaxForwards;
   if (invite.exists(h_Routes))
   {
      request->header(h_Routes) = invite.header(h_Routes);
   }
   if (invite.hasForceTarget())
   {
      request->setForceTarget(invite.getForceTarget());
   }
   return request;
}
}  // namespace

std::unique_ptr<SipMessage> makeCancel(const SipMessage& invite) { return makeFromInvite(invite, CANCEL); }

std::unique_ptr<SipMessage> makeFailureAck(const SipMessage& invite, const SipMessage& response)
{
   std::unique_ptr<SipMessage> ack = makeFromInvite(invite, ACK);
   // The callee's To tag names the dialog state it has to discard.
   ack->header(h_To) = response.header(h_To);
   return ack;
}

}  // namespace resip
