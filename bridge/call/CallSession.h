// One SIP dialog (by Call-ID) whose INVITE or UPDATE crossed the bridge. It checks that each message
// belongs to the transaction it expects, follows the SDP offer/answer exchange between the phone side
// (L, the local SIP stack) and the tunnel side (R), hands each SDP it accepts to the media code, refuses
// a colliding offer with 491, and ends the call toward the phone when the tunnel is lost. Always held
// through shared ownership: the bridge's session map holds one reference and every caller its own.
//
// Every operation runs on the run loop's thread, in its pass (a lost tunnel, which ends the session,
// included: only that thread meets it); the session takes no lock. It reads its media connections
// freely but changes them only through the media relay, whose lock it shares with the RTP thread;
// everything else outside the session it asks of its CallHost.
//
// The operations live by concern: OfferAnswerState.cpp (state names), CallSession.cpp (init and the
// four message checks), SessionTransactions.cpp (which transaction and dialog a message belongs to,
// the checks every response meets first, the held CANCEL), RepeatedSuccess.cpp (a 2xx and its ACK
// that cross again), OfferRollback.cpp (a refused re-offer), CallTermination.cpp (terminate and its
// BYE), SdpMediaRewrite.cpp (SDP).
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/call/CallHost.h"
#include "bridge/media/MediaRelay.h"
#include "bridge/media/RtpMediumConnection.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/sip/MethodTypes.h"
#include "resip/sip/SipMessage.h"
#include "service/Logging.h"

namespace resip
{
class NameAddr;
class SdpContents;
}  // namespace resip

namespace ovt
{

// "Offer/Answer state" in the log.
enum OfferAnswerState : std::int32_t
{
   Idle = 0,
   LReq = 1,
   LOffer = 2,
   LAnswer = 3,
   RReq = 4,
   ROffer = 5,
   RAnswer = 6,
   Terminated = 7
};

// Writes the state's name ("?unknown?" outside 0..7).
std::ostream& stateName(std::ostream& stream, OfferAnswerState state);
inline std::ostream& operator<<(std::ostream& stream, OfferAnswerState state) { return stateName(stream, state); }

class CallSession
{
 public:
   // Defined here so that the two lines name this header.
   CallSession(CallHost& owner, MediaRelay& mediaRelay) : id(++nextId), host(&owner), relay(&mediaRelay)
   {
      const std::int32_t count = ++liveCount;
      OVT_LOG(LogLevel::Debug, "Created CallSession(" << id << "); count = " << count);
   }
   // Media connections are released, not unregistered: whoever ended the call has done that.
   ~CallSession()
   {
      OVT_LOG(LogLevel::Debug, "Deleted CallSession(" << id << "); count = " << liveCount.load());
      lastInvite.reset();
      media.clear();
      --liveCount;
   }
   CallSession(const CallSession&) = delete;
   CallSession& operator=(const CallSession&) = delete;

   // Call-ID and first tags from the request that created the session.
   void init(const resip::SipMessage& request);
   // Each returns true when the caller is to send the message on, false to drop it (logged here).
   bool onLocalRequest(resip::SipMessage& request);
   bool onLocalResponse(resip::SipMessage& response);
   bool onRemoteRequest(resip::SipMessage& request);
   bool onRemoteResponse(resip::SipMessage& response);
   // The tunnel was lost: BYE, 480 or a cancel toward the phone; the session then leaves the map.
   void terminate();
   // The request that opened the session failed midway: its media leave the maps before it goes.
   void abandon() { unregisterAll(); }

   void updateTags(const resip::NameAddr& localSide, const resip::NameAddr& remoteSide);
   // The phone's SDP: learns and registers its media; the values go on unchanged.
   void processLocalSdp(resip::SdpContents& sdp);
   // The tunnel side's SDP: learns its media and points the phone at the bridge (or a loopback partner).
   // `destination` is the phone's address as dotted text.
   void processRemoteSdp(resip::SdpContents& sdp, const resip::Data& destination);

   const resip::Data& getCallId() const { return callId; }
   OfferAnswerState getState() const { return state; }
   // One connection per m= line of the SDP processed last, in m= order.
   const std::vector<std::shared_ptr<RtpMediumConnection>>& mediaConnections() const { return media; }

   // Shared by the sessions of every bridge; they feed only the creation and deletion lines.
   static std::atomic<std::uint32_t> nextId;
   static std::atomic<std::int32_t> liveCount;

   std::uint32_t id = 0;
   CallHost* host = nullptr;
   MediaRelay* relay = nullptr;
   OfferAnswerState state = Idle;
   // The call was answered: a 2xx to its INVITE crossed (with or without a body), or a 2xx with a
   // body to an UPDATE. Never cleared.
   bool answered = false;
   // The phone has responded to a request of the tunnel side; never cleared.
   bool responseSent = false;
   resip::Data callId;
   resip::Data localTag;
   resip::Data remoteTag;
   // Transaction ids of each side's outstanding request; empty when none.
   resip::Data localTid;
   resip::Data remoteTid;
   // The methods of those requests: a response is its transaction's only when its CSeq method is the
   // request's too (RFC 3261 §17.1.3). A CANCEL leaves them to the INVITE it cancels.
   resip::MethodTypes localMethod = resip::UNKNOWN;
   resip::MethodTypes remoteMethod = resip::UNKNOWN;
   // One connection per m= line of the SDP processed last, in m= order.
   std::vector<std::shared_ptr<RtpMediumConnection>> media;
   std::unique_ptr<resip::SipMessage> lastInvite;
   // The highest CSeq of the tunnel side's requests in this dialog, whatever their method (RFC 3261
   // §12.2.2: the phone refuses a lower one); raised by each BYE that terminate builds.
   std::uint32_t lastInviteCSeq = 0;
   // A 2xx to an INVITE has crossed: a later failure answers a re-offer, not the call. From then on
   // the tags name the dialog the session follows; a fork's other dialogs pass it untouched.
   bool dialogConfirmed = false;
   // Before the INVITE's 2xx, an offer/answer exchange has been completed: its answer came in a
   // provisional response, a PRACK or the 2xx of a PRACK or UPDATE (RFC 3262, RFC 3311).
   bool answeredEarly = false;

   // Any request of the tunnel side in this dialog, also those the session does not follow.
   void noteRemoteCSeq(std::uint32_t sequence);

 private:
   enum class Side
   {
      Phone,
      Tunnel
   };

   // A PRACK or UPDATE that a side sends while its own INVITE waits for its final response: a
   // transaction beside the INVITE's, whose answers must not take the INVITE's place.
   struct EarlyRequest
   {
      resip::Data tid;
      resip::MethodTypes method = resip::UNKNOWN;
   };

   // Which of the requester's transactions a response answers.
   enum class Answers
   {
      Pending,  // the request that localTid or remoteTid names
      Early,    // the side's EarlyRequest
      Cancel,   // the side's pending CANCEL
      Foreign,  // a pending transaction's id, but another method: none of them
      Nothing
   };

   // A 2xx to an INVITE as it crossed, so that its repetitions (RFC 3261 §13.3.1.4) and the ACKs
   // they draw cross again as the first did: the stack's transaction ended on the first 2xx.
   struct InviteSuccess
   {
      resip::Data tid;
      std::uint32_t cseq = 0;
      resip::Data toTag;
      // The tunnel side's bodies as they were rewritten for the phone; null otherwise.
      std::unique_ptr<resip::Contents> body;
      std::unique_ptr<resip::Contents> ackBody;
   };

   // The call as it stood before an offer inside it: put back when that offer is refused (RFC 3261
   // §14.1), so a refused hold leaves the media flowing.
   struct Rollback
   {
      resip::Data tid;
      std::vector<std::pair<std::shared_ptr<RtpMediumConnection>, RtpMediumConnection>> media;
      std::unique_ptr<resip::SipMessage> lastInvite;
   };

   // What every response of `responder` meets first: another dialog's, a repeated 2xx, the tags, the
   // transaction it answers (into `answers`), and the end of a CANCEL's or BYE's transaction. A result
   // when the response is settled by them.
   std::optional<bool> screenResponse(resip::SipMessage& response, Side responder, const resip::Data& tid,
                                      Answers& answers);
   Answers answeredTransaction(const resip::SipMessage& response, Side requester, const resip::Data& tid) const;
   // The response's transaction has ended (a final response): its id is forgotten.
   void endTransaction(Answers which, Side requester);
   bool repeatsPendingRequest(const resip::Data& tid, Side sender) const;
   // A BYE or ACK, or a response to a BYE, of another dialog than the confirmed one (a fork's).
   bool outsideConfirmedDialog(const resip::SipMessage& message, Side requester) const;
   bool dropForeignResponse(const resip::SipMessage& response, Side responder);
   // The offer/answer exchange of the INVITE is complete though its 2xx has yet to come.
   bool exchangeDoneEarly() const;
   // The tunnel's CANCEL that came before the phone's first provisional response goes out after it
   // (RFC 3261 §9.1), or is dropped with the INVITE's final response.
   void releaseHeldCancel(int status);
   // Ends the session: its media leave the maps, the session leaves the bridge's.
   void leaveMap();
   // The one path of a request from either side, and of a response from either side.
   bool takeRequestFrom(resip::SipMessage& request, Side sender);
   bool takeResponse(resip::SipMessage& response, Side responder);
   // A request that is no repetition of its side's pending one.
   bool takeRequest(resip::SipMessage& request, Side sender, const resip::Data& tid,
                    const resip::Data& destination);
   // The offer/answer exchange of an INVITE or UPDATE; `destination` is the phone's address for the
   // tunnel side's SDP.
   bool takeOffer(resip::SipMessage& request, Side sender, const resip::Data& tid, const resip::Data& destination);
   bool takeAck(resip::SipMessage& ack, Side sender, const resip::Data& destination);
   bool takeRemoteRepeat(const resip::SipMessage& request);
   // A 101-299 response to an INVITE or UPDATE.
   bool takeAnswer(resip::SipMessage& response, Side responder, const resip::Data& tid,
                   const resip::Data& destination);
   bool takeAnswerBody(resip::SipMessage& response, Side responder, const resip::Data& destination);
   // A 300-699 response to an INVITE or UPDATE.
   bool takeFailure(const resip::SipMessage& response, const resip::Data& tid);
   void endOnFailure();

   // RepeatedSuccess.cpp
   void rememberSuccess(const resip::SipMessage& response, Side responder, const resip::Data& tid);
   void rememberAck(const resip::SipMessage& ack, Side sender);
   bool repeatsSuccess(const resip::SipMessage& response, Side responder, const resip::Data& tid) const;
   bool passRepeatedSuccess(resip::SipMessage& response, Side responder);
   bool repeatsAcknowledgedSuccess(const resip::SipMessage& ack, Side sender) const;
   bool passRepeatedAck(resip::SipMessage& ack, Side sender);
   std::unique_ptr<InviteSuccess>& successAnsweredBy(Side responder);
   const std::unique_ptr<InviteSuccess>& successAnsweredBy(Side responder) const;

   // OfferRollback.cpp
   void keepForRollback(const resip::Data& tid);
   void rollBack();
   // False when the message's body is not SDP (nothing is processed then).
   bool processSdp(resip::SipMessage& message, Side sender, const resip::Data& destination);
   void refuseWith491(const resip::SipMessage& request, Side sender);
   void storeInvite(const resip::SipMessage& invite);
   void logUnexpectedState(OfferAnswerState expected) const;
   // Every media connection leaves the media maps; they stay in `media`.
   void unregisterAll();
   void enterTerminated();

   // terminate's message toward the phone (null when there is none to send).
   std::unique_ptr<resip::SipMessage> farewellToPhone();
   std::unique_ptr<resip::SipMessage> buildBye();

   // The transaction ids of each side's pending CANCEL: its answer crosses also once the INVITE's
   // final response has ended the INVITE's transaction.
   resip::Data localCancelTid;
   resip::Data remoteCancelTid;
   std::unique_ptr<InviteSuccess> phoneSuccess;
   std::unique_ptr<InviteSuccess> tunnelSuccess;
   std::unique_ptr<Rollback> rollback;
   EarlyRequest localEarly;
   EarlyRequest remoteEarly;
   std::unique_ptr<resip::SipMessage> heldCancel;
   // Responses that name a pending transaction with another method: a line, then a count every 10 s.
   resip::LogThrottle foreignResponses;
};

}  // namespace ovt
