// One SIP dialog (by Call-ID) whose INVITE or UPDATE crossed the bridge. It checks that each message
// belongs to the transaction it expects, follows the SDP offer/answer exchange between the phone side
// (L, the local SIP stack) and the tunnel side (R), hands each SDP it accepts to the media code, refuses
// a colliding offer with 491, and ends the call toward the phone when the tunnel is lost. Always held
// through shared ownership: the bridge's session map holds one reference and every caller its own.
//
// Every operation runs with the bridge's recursive mutex held by its caller (the run loop's pass, or
// the thread that met a tunnel failure), which also guards the media connections it writes.
//
// The operations live by concern: OfferAnswerState.cpp (state names), CallSession.cpp (init and the
// four message checks), CallTermination.cpp (terminate and its BYE), SdpMediaRewrite.cpp (SDP).
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "bridge/media/RtpMediumConnection.h"
#include "resip/Data.h"
#include "resip/SipMessage.h"
#include "service/Logging.h"

namespace resip
{
class NameAddr;
class SdpContents;
}  // namespace resip

namespace ovt
{

class Bridge;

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
   explicit CallSession(Bridge& owner) : id(++nextId), bridge(&owner)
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

   void updateTags(const resip::NameAddr& localSide, const resip::NameAddr& remoteSide);
   // The phone's SDP: learns and registers its media; the values go on unchanged.
   void processLocalSdp(resip::SdpContents& sdp);
   // The tunnel side's SDP: learns its media and points the phone at the bridge (or a loopback partner).
   // `destination` is the phone's address as dotted text.
   void processRemoteSdp(resip::SdpContents& sdp, const resip::Data& destination);

   const resip::Data& getCallId() const { return callId; }
   OfferAnswerState getState() const { return state; }

   // Shared by the sessions of every bridge; they feed only the creation and deletion lines.
   static std::atomic<std::uint32_t> nextId;
   static std::atomic<std::int32_t> liveCount;

   std::uint32_t id = 0;
   Bridge* bridge = nullptr;
   OfferAnswerState state = Idle;
   // An INVITE or UPDATE exchange was answered with a 2xx carrying a body.
   bool answered = false;
   // The phone has responded to a request of the tunnel side; never cleared.
   bool responseSent = false;
   resip::Data callId;
   resip::Data localTag;
   resip::Data remoteTag;
   // Transaction ids of each side's outstanding request; empty when none.
   resip::Data localTid;
   resip::Data remoteTid;
   // One connection per m= line of the SDP processed last, in m= order.
   std::vector<std::shared_ptr<RtpMediumConnection>> media;
   std::unique_ptr<resip::SipMessage> lastInvite;
   // CSeq of the last INVITE from the tunnel side; raised by each BYE that terminate builds.
   std::uint32_t lastInviteCSeq = 0;

 private:
   enum class Side
   {
      Phone,
      Tunnel
   };

   // The offer/answer exchange of a request that passed its transaction check; `destination` is
   // the phone's address for the tunnel side's SDP.
   bool takeOfferOrAck(resip::SipMessage& request, Side sender, const resip::Data& destination);
   bool takeRemoteRepeat(const resip::SipMessage& request);
   // The body of a 101-299 response to an INVITE or UPDATE.
   bool takeAnswer(resip::SipMessage& response, Side responder, const resip::Data& destination);
   // A 300-699 response to an INVITE or UPDATE.
   bool takeFailure();
   // False when the message's body is not SDP (nothing is processed then).
   bool processSdp(resip::SipMessage& message, Side sender, const resip::Data& destination);
   void refuseWith491(const resip::SipMessage& request, Side sender);
   void storeInvite(const resip::SipMessage& invite, Side sender);
   void logUnexpectedState(OfferAnswerState expected) const;
   // Every media connection leaves the media maps; they stay in `media`.
   void unregisterAll();
   void enterTerminated();

   // terminate's message toward the phone (null when there is none to send).
   std::unique_ptr<resip::SipMessage> farewellToPhone();
   std::unique_ptr<resip::SipMessage> buildBye();
};

}  // namespace ovt
