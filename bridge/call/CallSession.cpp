// The call session's checks of each message that crosses the bridge: the transaction it belongs to,
// and the SDP offer/answer exchange between the phone side and the tunnel side.
//
// The exchange, per side (phone: L, tunnel: R):
//   a request with SDP offers (Idle -> xOffer); an INVITE without SDP asks the other side to offer
//   (Idle -> xReq); the answer comes in a 1xx/2xx (xOffer -> yAnswer, or xReq -> yOffer) and, after
//   an INVITE's 2xx, an ACK ends the exchange (with SDP when the ACK carries the answer); an UPDATE's
//   2xx ends it by itself. An offer made while an exchange is under way is refused with 491.
#include "bridge/Bridge.h"
#include "bridge/call/CallSession.h"
#include "bridge/ExceptionGuard.h"
#include "resip/Helper.h"
#include "resip/NameAddr.h"
#include "resip/SdpContents.h"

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

bool isInviteOrUpdate(resip::MethodTypes method) { return method == resip::INVITE || method == resip::UPDATE; }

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

bool CallSession::onLocalRequest(resip::SipMessage& request)
{
   const resip::Data tid = request.getTransactionId();
   const resip::MethodTypes method = request.method();
   // A CANCEL carries the TID of the INVITE it cancels and is never a repetition.
   if (method != resip::CANCEL && tid == localTid)
   {
      OVT_LOG(LogLevel::Debug, "Repeated local request, tid = " << localTid << "; msg: " << request.brief());
      return false;
   }
   localTid = method == resip::ACK ? resip::Data::Empty : tid;
   if (isByeOrCancel(method))
   {
      enterTerminated();
      return true;
   }
   return takeOfferOrAck(request, Side::Phone, resip::Data::Empty);
}

bool CallSession::onRemoteRequest(resip::SipMessage& request)
{
   const resip::Data tid = request.getTransactionId();
   const resip::MethodTypes method = request.method();
   if (tid == remoteTid)
   {
      return takeRemoteRepeat(request);
   }
   remoteTid = method == resip::ACK ? resip::Data::Empty : tid;
   if (isByeOrCancel(method))
   {
      enterTerminated();
      return true;
   }
   const resip::Data destination = request.getForceTarget().host();
   OVT_LOG(LogLevel::Notice, "Destination IP for remote request: " << destination << "; msg: " << request.brief());
   return takeOfferOrAck(request, Side::Tunnel, destination);
}

// A tunnel request with the TID of the tunnel's outstanding one: a retransmission, or a CANCEL of it.
bool CallSession::takeRemoteRepeat(const resip::SipMessage& request)
{
   if (request.method() != resip::CANCEL)
   {
      OVT_LOG(LogLevel::Warning, "Repeated remote request, tid = " << remoteTid << "; msg: " << request.brief());
      return false;
   }
   if (responseSent && !answered)
   {
      enterTerminated();
      return true;
   }
   // Too late (the phone has answered) or too early (the phone's stack would have nothing to cancel).
   OVT_LOG(LogLevel::Warning, (answered ? "Got CANCEL after 200/OK has been sent: local tag = "
                                        : "Got CANCEL before provisional has been received: local tag = ")
                                 << localTag << "; SIP Call-ID: " << callId);
   OVT_LOG(LogLevel::Info, "Glitching message:\n" << request);
   return false;
}

bool CallSession::takeOfferOrAck(resip::SipMessage& request, Side sender, const resip::Data& destination)
{
   const SideStates& own = sender == Side::Phone ? kPhoneStates : kTunnelStates;
   const SideStates& peer = sender == Side::Phone ? kTunnelStates : kPhoneStates;
   const resip::MethodTypes method = request.method();
   const bool hasBody = request.getContents() != nullptr;

   if (isInviteOrUpdate(method))
   {
      // An UPDATE without a body (a session refresh) leaves the exchange alone.
      if (method == resip::UPDATE && !hasBody)
      {
         return true;
      }
      if (state != Idle)
      {
         logUnexpectedState(Idle);
         refuseWith491(request, sender);
         return false;
      }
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
         storeInvite(request, sender);
      }
      return true;
   }

   if (method != resip::ACK)
   {
      return true;
   }
   const OfferAnswerState expected = hasBody ? peer.offer : peer.answer;
   if (state != expected)
   {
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
      if (!processSdp(request, sender, destination))
      {
         OVT_LOG(LogLevel::Err, (sender == Side::Phone ? "Got ACK with non-SDP contents:\n"
                                                       : "Got ACK with non-SDP content, ignored:\n")
                                   << request);
      }
   }
   state = Idle;
   return true;
}

bool CallSession::onLocalResponse(resip::SipMessage& response)
{
   const resip::SipMessage& view = response;
   updateTags(view.header(resip::h_To), view.header(resip::h_From));
   const resip::Data tid = response.getTransactionId();
   if (tid != remoteTid)
   {
      OVT_LOG(LogLevel::Warning, "Local response's TID (" << tid << ") doesn't match current remote request's TID ("
                                                          << remoteTid << ")");
      return false;
   }
   const resip::MethodTypes method = response.method();
   if (isByeOrCancel(method))
   {
      bridge->removeSession(*this);
      return true;
   }
   const int status = statusOf(response);
   if (status >= 200)
   {
      remoteTid.clear();
   }
   if (!isInviteOrUpdate(method))
   {
      return true;
   }
   responseSent = true;
   if (status <= 100)
   {
      return true;
   }
   if (status >= 300)
   {
      return takeFailure();
   }
   return takeAnswer(response, Side::Phone, resip::Data::Empty);
}

bool CallSession::onRemoteResponse(resip::SipMessage& response)
{
   const resip::SipMessage& view = response;
   updateTags(view.header(resip::h_From), view.header(resip::h_To));
   const resip::Data tid = response.getTransactionId();
   if (tid != localTid)
   {
      OVT_LOG(LogLevel::Warning, "Remote response's TID (" << tid << ") doesn't match current local request's TID ("
                                                           << localTid << ")");
      return false;
   }
   const resip::MethodTypes method = response.method();
   if (isByeOrCancel(method))
   {
      bridge->removeSession(*this);
      return true;
   }
   // With the tunnel side's Via removed, the top Via is the phone's.
   const resip::Data destination = view.header(resip::h_Vias).front().sentHost();
   OVT_LOG(LogLevel::Notice, "Destination IP for remote response: " << destination << "; msg: " << response.brief());
   const int status = statusOf(response);
   if (status >= 200)
   {
      localTid.clear();
   }
   if (!isInviteOrUpdate(method) || status <= 100)
   {
      return true;
   }
   if (status >= 300)
   {
      return takeFailure();
   }
   return takeAnswer(response, Side::Tunnel, destination);
}

bool CallSession::takeAnswer(resip::SipMessage& response, Side responder, const resip::Data& destination)
{
   if (!response.getContents())
   {
      return true;
   }
   const SideStates& own = responder == Side::Phone ? kPhoneStates : kTunnelStates;
   const SideStates& peer = responder == Side::Phone ? kTunnelStates : kPhoneStates;
   const int status = statusOf(response);
   const bool isFinal = status >= 200;

   if (state == peer.offer || state == peer.request)
   {
      state = state == peer.offer ? own.answer : own.offer;
      processSdp(response, responder, destination);
      answered = isFinal;
      // No ACK follows the 2xx of an UPDATE (RFC 3311): its answer ends the exchange.
      if (isFinal && state == own.answer && response.method() == resip::UPDATE)
      {
         state = Idle;
      }
      return true;
   }
   if (!answered && (state == own.offer || state == own.answer))
   {
      // An early answer may be followed by others; the phone's are passed on unread until its 2xx.
      if (responder == Side::Phone && !isFinal)
      {
         return true;
      }
      answered = isFinal;
      processSdp(response, responder, destination);
      return true;
   }
   OVT_LOG(LogLevel::Warning, (responder == Side::Phone ? "Local response (" : "Tunnel response (")
                                 << status << ") with SDP is ignored: Offer/Answer state is " << state);
   return false;
}

bool CallSession::takeFailure()
{
   // Also for a re-INVITE or UPDATE inside an established call: the PBX side expects the whole
   // session to end with it.
   state = Idle;
   unregisterAll();
   media.clear();
   bridge->removeSession(*this);
   return true;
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
      bridge->sendToLocal(*refusal);
   }
   else
   {
      bridge->sendToTunnel(*refusal);
   }
}

void CallSession::storeInvite(const resip::SipMessage& invite, Side sender)
{
   lastInvite = std::make_unique<resip::SipMessage>(invite);
   if (sender == Side::Tunnel)
   {
      lastInviteCSeq = invite.header(resip::h_CSeq).sequence();
   }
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
      bridge->unregisterMedia(connection);
   }
}

void CallSession::enterTerminated()
{
   state = Terminated;
   unregisterAll();
}

}  // namespace ovt
