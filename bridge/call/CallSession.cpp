// The call session's checks of each message that crosses the bridge: the transaction it belongs to,
// and the SDP offer/answer exchange between the phone side and the tunnel side.
//
// The exchange, per side (phone: L, tunnel: R):
//   a request with SDP offers (Idle -> xOffer); an INVITE without SDP asks the other side to offer
//   (Idle -> xReq); the answer comes in a 1xx/2xx (xOffer -> yAnswer, or xReq -> yOffer) and, after
//   an INVITE's 2xx, an ACK ends the exchange (with SDP when the ACK carries the answer); an UPDATE's
//   2xx ends it by itself. An offer made while an exchange is under way is refused with 491.
#include <algorithm>

#include "bridge/call/CallSession.h"
#include "resip/sip/Helper.h"
#include "resip/sip/NameAddr.h"
#include "resip/sip/SdpContents.h"
#include "service/ExceptionGuard.h"

namespace ovt
{

std::atomic<std::uint32_t> CallSession::nextId{0};
std::atomic<std::int32_t> CallSession::liveCount{0};

namespace
{

// The states by which one side takes part in the exchange.
struct SideStates
{
   OfferAnswerState request;  // it sent an INVITE without SDP
   OfferAnswerState offer;    // it made an offer
   OfferAnswerState answer;   // it answered the other side's offer
};

constexpr SideStates kPhoneStates{LReq, LOffer, LAnswer};
constexpr SideStates kTunnelStates{RReq, ROffer, RAnswer};

int statusOf(const resip::SipMessage& response) { return response.header(resip::h_StatusLine).statusCode(); }

bool isByeOrCancel(resip::MethodTypes method) { return method == resip::BYE || method == resip::CANCEL; }

// The requests whose bodies and answers take part in the offer/answer exchange (RFC 3262 §5, RFC 3311).
bool carriesOffer(resip::MethodTypes method)
{
   return method == resip::INVITE || method == resip::UPDATE || method == resip::PRACK;
}

}  // namespace

void CallSession::init(const resip::SipMessage& request)
{
   callId = request.header(resip::h_CallId).value();
   // A request without a From tag leaves the session with the tags copied so far.
   runGuarded("in call session init", [&] {
      // The From side sent the request; the To side has a tag only inside a dialog.
      const bool fromPhone = request.isExternal();
      resip::Data& senderTag = fromPhone ? localTag : remoteTag;
      resip::Data& receiverTag = fromPhone ? remoteTag : localTag;
      senderTag = request.header(resip::h_From).param(resip::p_tag);
      const resip::NameAddr& to = request.header(resip::h_To);
      if (to.exists(resip::p_tag))
      {
         receiverTag = to.param(resip::p_tag);
      }
      return true;
   });
}

void CallSession::updateTags(const resip::NameAddr& localSide, const resip::NameAddr& remoteSide)
{
   if (localSide.exists(resip::p_tag))
   {
      localTag = localSide.param(resip::p_tag);
   }
   if (remoteSide.exists(resip::p_tag))
   {
      remoteTag = remoteSide.param(resip::p_tag);
   }
}

bool CallSession::onLocalRequest(resip::SipMessage& request) { return takeRequestFrom(request, Side::Phone); }

bool CallSession::onRemoteRequest(resip::SipMessage& request) { return takeRequestFrom(request, Side::Tunnel); }

bool CallSession::takeRequestFrom(resip::SipMessage& request, Side sender)
{
   // Everything the session needs is read first: a request that cannot be read changes nothing.
   const resip::SipMessage& view = request;
   const resip::Data tid = view.getTransactionId();
   resip::Data destination;
   if (sender == Side::Tunnel)
   {
      const std::uint32_t sequence = view.header(resip::h_CSeq).sequence();
      destination = view.getForceTarget().host();
      noteRemoteCSeq(sequence);
   }
   if (outsideConfirmedDialog(view, sender))
   {
      return true;
   }
   if (sender == Side::Tunnel && repeatsPendingRequest(tid, sender))
   {
      return takeRemoteRepeat(request);
   }
   // A CANCEL carries the TID of the INVITE it cancels and is never a repetition.
   if (request.method() != resip::CANCEL && repeatsPendingRequest(tid, sender))
   {
      OVT_LOG(LogLevel::Debug, "Repeated local request, tid = " << tid << "; msg: " << request.brief());
      return false;
   }
   return takeRequest(request, sender, tid, destination);
}

void CallSession::noteRemoteCSeq(std::uint32_t sequence) { lastInviteCSeq = std::max(lastInviteCSeq, sequence); }

// A tunnel request with the TID of the tunnel's outstanding one: a retransmission, or a CANCEL of it.
bool CallSession::takeRemoteRepeat(const resip::SipMessage& request)
{
   if (request.method() != resip::CANCEL)
   {
      OVT_LOG(LogLevel::Warning, "Repeated remote request, tid = " << request.getTransactionId()
                                                                   << "; msg: " << request.brief());
      return false;
   }
   if (responseSent && !answered)
   {
      remoteCancelTid = remoteTid;
      enterTerminated();
      return true;
   }
   if (!answered)
   {
      // RFC 3261 §9.1: the phone may be sent a CANCEL only once it has answered provisionally.
      heldCancel = std::make_unique<resip::SipMessage>(request);
      OVT_LOG(LogLevel::Notice, "CANCEL is held until the phone's provisional response; SIP Call-ID: " << callId);
      return false;
   }
   OVT_LOG(LogLevel::Warning, "Got CANCEL after 200/OK has been sent: local tag = " << localTag
                                                                                  << "; SIP Call-ID: " << callId);
   OVT_LOG(LogLevel::Info, "Glitching message:\n" << request);
   return false;
}

bool CallSession::takeRequest(resip::SipMessage& request, Side sender, const resip::Data& tid,
                              const resip::Data& destination)
{
   const resip::MethodTypes method = request.method();
   // A body that cannot be read throws here, before anything has changed.
   request.getContents();
   resip::Data& ownTid = sender == Side::Phone ? localTid : remoteTid;
   resip::MethodTypes& ownMethod = sender == Side::Phone ? localMethod : remoteMethod;
   if (method == resip::ACK)
   {
      ownTid.clear();
      ownMethod = resip::UNKNOWN;
      return takeAck(request, sender, destination);
   }
   // A PRACK or UPDATE inside the side's own ringing INVITE leaves the INVITE's transaction pending.
   EarlyRequest& ownEarly = sender == Side::Phone ? localEarly : remoteEarly;
   const bool early = (method == resip::PRACK || method == resip::UPDATE) && !ownTid.empty() &&
                      ownMethod == resip::INVITE;
   resip::Data& slotTid = early ? ownEarly.tid : ownTid;
   resip::MethodTypes& slotMethod = early ? ownEarly.method : ownMethod;
   const resip::Data pendingTid = slotTid;
   const resip::MethodTypes pendingMethod = slotMethod;
   slotTid = tid;
   // A CANCEL's transaction id is the INVITE's; the INVITE's answers still come under it.
   slotMethod = method == resip::CANCEL ? resip::INVITE : method;
   if (isByeOrCancel(method))
   {
      if (method == resip::CANCEL)
      {
         (sender == Side::Phone ? localCancelTid : remoteCancelTid) = tid;
      }
      enterTerminated();
      return true;
   }
   if (sender == Side::Tunnel)
   {
      OVT_LOG(LogLevel::Notice, "Destination IP for remote request: " << destination << "; msg: " << request.brief());
   }
   if (takeOffer(request, sender, tid, destination))
   {
      return true;
   }
   // The 491 answers only the colliding request: the answers to the pending one must still cross.
   slotTid = pendingTid;
   slotMethod = pendingMethod;
   return false;
}

bool CallSession::takeOffer(resip::SipMessage& request, Side sender, const resip::Data& tid,
                            const resip::Data& destination)
{
   const SideStates& own = sender == Side::Phone ? kPhoneStates : kTunnelStates;
   const SideStates& peer = sender == Side::Phone ? kTunnelStates : kPhoneStates;
   const resip::MethodTypes method = request.method();
   const bool hasBody = request.getContents() != nullptr;
   if (!carriesOffer(method))
   {
      return true;
   }
   // An UPDATE without a body (a session refresh) or a PRACK without one leaves the exchange alone.
   if (method != resip::INVITE && !hasBody)
   {
      return true;
   }
   if (method == resip::PRACK && state == peer.offer)
   {
      // The answer to an offer in a reliable provisional response (RFC 3262 §5): the exchange is done,
      // and the INVITE's 2xx and ACK carry no SDP of their own.
      state = own.answer;
      processSdp(request, sender, destination);
      answeredEarly = true;
      state = Idle;
      return true;
   }
   // Once an early answer has come, the early dialog takes new offers (RFC 3311 §5.1, RFC 3262).
   if (state != Idle && !(method != resip::INVITE && exchangeDoneEarly()))
   {
      logUnexpectedState(Idle);
      refuseWith491(request, sender);
      return false;
   }
   keepForRollback(tid);
   if (hasBody)
   {
      state = own.offer;
      processSdp(request, sender, destination);
   }
   else
   {
      state = own.request;
   }
   if (method == resip::INVITE)
   {
      if (rollback)
      {
         rollback->lastInvite = std::move(lastInvite);
      }
      storeInvite(request);
   }
   return true;
}

bool CallSession::takeAck(resip::SipMessage& ack, Side sender, const resip::Data& destination)
{
   const SideStates& own = sender == Side::Phone ? kPhoneStates : kTunnelStates;
   const SideStates& peer = sender == Side::Phone ? kTunnelStates : kPhoneStates;
   const bool hasBody = ack.getContents() != nullptr;
   const OfferAnswerState expected = hasBody ? peer.offer : peer.answer;
   if (state != expected)
   {
      if (repeatsAcknowledgedSuccess(ack, sender))
      {
         return passRepeatedAck(ack, sender);
      }
      // The tunnel's stray ACKs are common enough after a lost session to drop without a line.
      if (sender == Side::Phone)
      {
         logUnexpectedState(expected);
      }
      return false;
   }
   if (hasBody)
   {
      state = own.answer;
      if (!processSdp(ack, sender, destination))
      {
         OVT_LOG(LogLevel::Err, (sender == Side::Phone ? "Got ACK with non-SDP contents:\n"
                                                       : "Got ACK with non-SDP content, ignored:\n")
                                   << ack);
      }
      rememberAck(ack, sender);
   }
   state = Idle;
   return true;
}

bool CallSession::onLocalResponse(resip::SipMessage& response) { return takeResponse(response, Side::Phone); }

bool CallSession::onRemoteResponse(resip::SipMessage& response) { return takeResponse(response, Side::Tunnel); }

bool CallSession::takeResponse(resip::SipMessage& response, Side responder)
{
   const resip::Data tid = response.getTransactionId();
   Answers answers = Answers::Nothing;
   if (const std::optional<bool> settled = screenResponse(response, responder, tid, answers))
   {
      return *settled;
   }
   const resip::MethodTypes method = response.method();
   resip::Data destination;
   if (responder == Side::Tunnel)
   {
      // With the tunnel side's Via removed, the top Via is the phone's.
      const resip::SipMessage& view = response;
      destination = view.header(resip::h_Vias).front().sentHost();
      OVT_LOG(LogLevel::Notice, "Destination IP for remote response: " << destination << "; msg: " << response.brief());
   }
   const int status = statusOf(response);
   if (status >= 200)
   {
      endTransaction(answers, responder == Side::Phone ? Side::Tunnel : Side::Phone);
   }
   if (!carriesOffer(method))
   {
      return true;
   }
   if (responder == Side::Phone)
   {
      responseSent = true;
   }
   bool passes = true;
   if (status >= 300)
   {
      passes = takeFailure(response, tid);
   }
   else if (status > 100)
   {
      passes = takeAnswer(response, responder, tid, destination);
   }
   // Only the tunnel's CANCEL is ever held, for the phone's provisional response.
   if (responder == Side::Phone && method == resip::INVITE && answers == Answers::Pending)
   {
      releaseHeldCancel(status);
   }
   return passes;
}

bool CallSession::takeAnswer(resip::SipMessage& response, Side responder, const resip::Data& tid,
                             const resip::Data& destination)
{
   const bool isFinal = statusOf(response) >= 200;
   const bool answersInvite = isFinal && response.method() == resip::INVITE;
   bool passes = true;
   if (response.getContents() == nullptr)
   {
      // Nothing to learn; the exchange goes on (an answer may have come in a reliable provisional).
   }
   else if (answersInvite && state == Terminated)
   {
      // It crossed the caller's CANCEL (RFC 3261 §9.1): the caller gets it, ACKs and sends BYE.
      processSdp(response, responder, destination);
   }
   else
   {
      passes = takeAnswerBody(response, responder, destination);
   }
   if (passes && isFinal && rollback && rollback->tid == tid)
   {
      rollback.reset();
   }
   if (passes && answersInvite)
   {
      answered = true;
      dialogConfirmed = true;
      rememberSuccess(response, responder, tid);
   }
   return passes;
}

bool CallSession::takeAnswerBody(resip::SipMessage& response, Side responder, const resip::Data& destination)
{
   const SideStates& own = responder == Side::Phone ? kPhoneStates : kTunnelStates;
   const SideStates& peer = responder == Side::Phone ? kTunnelStates : kPhoneStates;
   const int status = statusOf(response);
   const bool isFinal = status >= 200;

   const bool answersInvite = response.method() == resip::INVITE;
   if (state == peer.offer || state == peer.request)
   {
      state = state == peer.offer ? own.answer : own.offer;
      processSdp(response, responder, destination);
      // An answered call stays answered through the early answers of its re-INVITEs; a PRACK or
      // UPDATE inside a ringing INVITE answers only itself.
      const bool inviteRinging = lastInvite && !dialogConfirmed;
      answered = answered || (isFinal && (answersInvite || !inviteRinging));
      const bool exchangeDone = state == own.answer;
      answeredEarly = answeredEarly || (exchangeDone && !answered);
      // No ACK follows the 2xx of an UPDATE or PRACK (RFC 3311, RFC 3262): its answer ends the exchange.
      if (isFinal && exchangeDone && !answersInvite)
      {
         state = Idle;
      }
      return true;
   }
   if (!answered && (state == own.offer || state == own.answer))
   {
      answeredEarly = answeredEarly || state == own.answer;
      // An early answer may be followed by others; the phone's are passed on unread until its 2xx.
      if (responder == Side::Phone && !isFinal)
      {
         return true;
      }
      answered = isFinal;
      processSdp(response, responder, destination);
      return true;
   }
   if (!answered && answeredEarly && isFinal && answersInvite)
   {
      // The exchange was done early; the INVITE's 2xx may repeat its answer (RFC 3262 §5).
      answered = true;
      processSdp(response, responder, destination);
      return true;
   }
   OVT_LOG(LogLevel::Warning, (responder == Side::Phone ? "Local response (" : "Tunnel response (")
                                 << status << ") with SDP is ignored: Offer/Answer state is " << state);
   return false;
}

bool CallSession::takeFailure(const resip::SipMessage& response, const resip::Data& tid)
{
   const int status = statusOf(response);
   // RFC 3261 §12.2.1.2: after 481 or 408 the dialog is gone.
   const bool dialogGone = status == 481 || status == 408;
   // An UPDATE or PRACK of an early dialog leaves its INVITE pending; the INVITE's own answer decides.
   const bool callPending = dialogConfirmed || (response.method() != resip::INVITE && lastInvite);
   if (dialogGone || state == Terminated || !callPending)
   {
      // The call itself was refused, or is over.
      endOnFailure();
      return true;
   }
   // RFC 3261 §14.1: a refused re-offer leaves the call as it was.
   OVT_LOG(LogLevel::Notice, "Call session " << callId << ": " << response.brief() << " refuses a request inside the "
                                             << "call; the call goes on as before");
   if (rollback && rollback->tid == tid)
   {
      rollBack();
   }
   return true;
}

void CallSession::endOnFailure()
{
   state = Idle;
   rollback.reset();
   leaveMap();
   media.clear();
}

bool CallSession::processSdp(resip::SipMessage& message, Side sender, const resip::Data& destination)
{
   auto* const sdp = dynamic_cast<resip::SdpContents*>(message.getContents());
   if (!sdp)
   {
      return false;
   }
   if (sender == Side::Phone)
   {
      processLocalSdp(*sdp);
   }
   else
   {
      processRemoteSdp(*sdp, destination);
   }
   return true;
}

void CallSession::refuseWith491(const resip::SipMessage& request, Side sender)
{
   const std::unique_ptr<resip::SipMessage> refusal(
      resip::Helper::makeResponse(request, 491, "SDP negotiation in progress"));
   if (sender == Side::Phone)
   {
      host->sendToLocal(*refusal);
   }
   else
   {
      // Its top Via is the bridge's, pushed with the bridge's sent-by, so the PBX can match it.
      host->sendToTunnel(*refusal);
   }
}

void CallSession::storeInvite(const resip::SipMessage& invite)
{
   lastInvite = std::make_unique<resip::SipMessage>(invite);
   OVT_LOG(LogLevel::Debug, "Set last INVITE:\n" << *lastInvite);
}

void CallSession::logUnexpectedState(OfferAnswerState expected) const
{
   OVT_LOG(LogLevel::Err, "Current Offer/Answer state is " << state << "; expected - " << expected);
}

void CallSession::unregisterAll()
{
   for (const std::shared_ptr<RtpMediumConnection>& connection : media)
   {
      relay->unregisterMedia(connection);
   }
}

void CallSession::enterTerminated()
{
   state = Terminated;
   unregisterAll();
}

}  // namespace ovt
