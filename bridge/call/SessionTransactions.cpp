// Which transaction and which dialog a message of a call belongs to, and the checks that every
// response meets before its offer/answer is looked at. Each side has its pending request
// (`localTid`, `remoteTid` with its method) and, while its INVITE rings, a PRACK or UPDATE beside it; a
// response belongs to one of them only by transaction id and method both (RFC 3261 §17.1.3). Once a
// 2xx has confirmed a dialog, the BYEs and ACKs of a fork's other dialogs, and the answers to those
// BYEs, pass the session without touching it (RFC 3261 §12, §13.2.2.4). The tunnel's CANCEL that
// comes before the phone has rung waits here for the phone's first provisional response.
#include <optional>

#include "bridge/call/CallSession.h"
#include "resip/sip/NameAddr.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{

resip::Data tagOf(const resip::NameAddr& nameAddr)
{
   return nameAddr.exists(resip::p_tag) ? nameAddr.param(resip::p_tag) : resip::Data::Empty;
}

// A missing tag names no other dialog: only two tags that are there and differ do.
bool namesOtherTag(const resip::NameAddr& nameAddr, const resip::Data& dialogTag)
{
   const resip::Data tag = tagOf(nameAddr);
   return !tag.empty() && !dialogTag.empty() && tag != dialogTag;
}

}  // namespace

std::optional<bool> CallSession::screenResponse(resip::SipMessage& response, Side responder,
                                               const resip::Data& tid, Answers& answers)
{
   const resip::SipMessage& view = response;
   const Side requester = responder == Side::Phone ? Side::Tunnel : Side::Phone;
   if (outsideConfirmedDialog(view, requester))
   {
      return true;
   }
   // From the tunnel side also a fork's 2xx (RFC 3261 §16.7 step 10): the phone ACKs it and ends that
   // dialog with a BYE.
   if (repeatsSuccess(response, responder, tid))
   {
      return passRepeatedSuccess(response, responder);
   }
   // The confirmed dialog's tags are its own for good (RFC 3261 §12). The phone's tag is in To on its
   // own responses, in From on the tunnel side's.
   if (!dialogConfirmed)
   {
      const resip::NameAddr& from = view.header(resip::h_From);
      const resip::NameAddr& to = view.header(resip::h_To);
      updateTags(responder == Side::Phone ? to : from, responder == Side::Phone ? from : to);
   }
   answers = answeredTransaction(response, requester, tid);
   if (answers == Answers::Foreign)
   {
      return dropForeignResponse(response, responder);
   }
   if (answers == Answers::Nothing)
   {
      const bool phone = responder == Side::Phone;
      OVT_LOG(LogLevel::Warning, (phone ? "Local" : "Remote")
                                    << " response's TID (" << tid << ") doesn't match current "
                                    << (phone ? "remote" : "local") << " request's TID ("
                                    << (phone ? remoteTid : localTid) << ")");
      return false;
   }
   if (answers == Answers::Cancel)
   {
      // The INVITE's own final response, a 487 or a 2xx that crossed the CANCEL, ends the call.
      (requester == Side::Phone ? localCancelTid : remoteCancelTid).clear();
      return true;
   }
   if (response.method() == resip::BYE)
   {
      leaveMap();
      return true;
   }
   return std::nullopt;
}

CallSession::Answers CallSession::answeredTransaction(const resip::SipMessage& response, Side requester,
                                                      const resip::Data& tid) const
{
   const bool phone = requester == Side::Phone;
   const resip::MethodTypes method = response.method();
   if (method == resip::CANCEL)
   {
      return tid == (phone ? localCancelTid : remoteCancelTid) ? Answers::Cancel : Answers::Nothing;
   }
   const resip::Data& pendingTid = phone ? localTid : remoteTid;
   const EarlyRequest& early = phone ? localEarly : remoteEarly;
   if (!pendingTid.empty() && tid == pendingTid)
   {
      return method == (phone ? localMethod : remoteMethod) ? Answers::Pending : Answers::Foreign;
   }
   if (!early.tid.empty() && tid == early.tid)
   {
      return method == early.method ? Answers::Early : Answers::Foreign;
   }
   return Answers::Nothing;
}

void CallSession::endTransaction(Answers which, Side requester)
{
   const bool phone = requester == Side::Phone;
   if (which == Answers::Early)
   {
      (phone ? localEarly : remoteEarly) = EarlyRequest();
      return;
   }
   (phone ? localTid : remoteTid).clear();
   (phone ? localMethod : remoteMethod) = resip::UNKNOWN;
}

bool CallSession::repeatsPendingRequest(const resip::Data& tid, Side sender) const
{
   const bool phone = sender == Side::Phone;
   const resip::Data& earlyTid = (phone ? localEarly : remoteEarly).tid;
   return tid == (phone ? localTid : remoteTid) || (!earlyTid.empty() && tid == earlyTid);
}

bool CallSession::outsideConfirmedDialog(const resip::SipMessage& message, Side requester) const
{
   const resip::MethodTypes method = message.method();
   if (!dialogConfirmed || (method != resip::BYE && method != resip::ACK))
   {
      return false;
   }
   // The requester's tag is in From, the other side's in To, in the request and in its responses.
   const resip::Data& requesterTag = requester == Side::Phone ? localTag : remoteTag;
   const resip::Data& otherTag = requester == Side::Phone ? remoteTag : localTag;
   if (!namesOtherTag(message.header(resip::h_From), requesterTag) &&
       !namesOtherTag(message.header(resip::h_To), otherTag))
   {
      return false;
   }
   OVT_LOG(LogLevel::Debug, "Call session " << callId << ": " << message.brief()
                                            << " belongs to another dialog; it passes and ends nothing");
   return true;
}

bool CallSession::dropForeignResponse(const resip::SipMessage& response, Side responder)
{
   if (const resip::LogThrottle::Admission admission = foreignResponses.admit())
   {
      OVT_LOG(LogLevel::Warning, (responder == Side::Phone ? "Local response " : "Remote response ")
                                    << response.brief() << " names a pending transaction of another method; dropped"
                                    << admission);
   }
   return false;
}

bool CallSession::exchangeDoneEarly() const
{
   return !answered && answeredEarly && (state == LAnswer || state == RAnswer);
}

void CallSession::releaseHeldCancel(int status)
{
   // Any provisional response will do, a 100 Trying too.
   if (!heldCancel)
   {
      return;
   }
   const std::unique_ptr<resip::SipMessage> cancel = std::move(heldCancel);
   if (status >= 200)
   {
      OVT_LOG(LogLevel::Notice, "Held CANCEL is dropped, the phone has answered " << status
                                                                                  << "; SIP Call-ID: " << callId);
      return;
   }
   OVT_LOG(LogLevel::Notice, "Held CANCEL goes to the phone after its provisional response; SIP Call-ID: " << callId);
   remoteCancelTid = remoteTid;
   enterTerminated();
   host->sendToLocal(*cancel);
}

void CallSession::leaveMap()
{
   unregisterAll();
   host->removeSession(*this);
}

}  // namespace ovt
