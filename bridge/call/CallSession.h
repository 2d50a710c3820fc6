// One SIP dialog (by Call-ID) whose INVITE or UPDATE crossed the bridge. It checks that each message
// belongs to the transaction it expects, follows the SDP offer/answer exchange between the phone side
// (L, the local SIP stack) and the tunnel side (R), hands each SDP it accepts to the media code, refuses
// a colliding offer with 491, and ends the call toward the phone when the tunnel is lost. Always held
// through shared ownership: the bridge's session map holds one reference and every caller its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "resip/Data.h"

namespace resip
{
class NameAddr;
class SdpContents;
class SipMessage;
}  // namespace resip

namespace ovt
{

class Bridge;
struct RtpMediumConnection;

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

class CallSession
{
 public:
   explicit CallSession(Bridge& owner);
   ~CallSession();
   CallSession(const CallSession&) = delete;
   CallSession& operator=(const CallSession&) = delete;

   // Call-ID and first tags from the request that created the session.
   void init(const resip::SipMessage& request);
   // Each returns true when the caller is to send the message on, false to drop it (logged here).
   bool onLocalRequest(resip::SipMessage& request);
   bool onLocalResponse(resip::SipMessage& response);
   bool onRemoteRequest(resip::SipMessage& request);
   bool onRemoteResponse(resip::SipMessage& response);
   // The tunnel was lost: BYE, 480 or a cancel toward the phone.
   void terminate();

   void updateTags(const resip::NameAddr& localSide, const resip::NameAddr& remoteSide);
   void processLocalSdp(resip::SdpContents& sdp);
   void processRemoteSdp(resip::SdpContents& sdp, const resip::Data& destination);

   const resip::Data& getCallId() const { return callId; }
   OfferAnswerState getState() const { return state; }

   // Shared by the sessions of every bridge; they feed only the creation and deletion lines.
   static std::atomic<std::uint32_t> nextId;
   static std::atomic<std::int32_t> liveCount;

   std::uint32_t id = 0;
   Bridge* bridge = nullptr;
   OfferAnswerState state = Idle;
   bool answered = false;
   bool responseSent = false;
   resip::Data callId;
   resip::Data localTag;
   resip::Data remoteTag;
   resip::Data localTid;
   resip::Data remoteTid;
   std::vector<std::shared_ptr<RtpMediumConnection>> media;
   std::unique_ptr<resip::SipMessage> lastInvite;
   std::uint32_t lastInviteCSeq = 0;
};

}  // namespace ovt
