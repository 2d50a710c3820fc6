// Ending a call toward the phone when the tunnel is lost. An answered call gets a BYE built from the
// stored INVITE, a phone's unanswered INVITE a 480, and the local stack cancels an unanswered INVITE
// of the tunnel side. The session then leaves the bridge's map: nothing that can still arrive for
// it (the phone's answer to that BYE carries a TID it never stored; the ACK of the 480 stays in the
// stack) would remove it, and a tunnel that keeps failing must not send the phone the same BYE again.
#include <memory>

#include "bridge/call/CallSession.h"
#include "resip/sip/Helper.h"
#include "resip/sip/NameAddr.h"
#include "resip/sip/Via.h"
#include "service/ExceptionGuard.h"

namespace ovt
{

namespace
{

void addTagWhenMissing(resip::NameAddr& nameAddr, const resip::Data& tag)
{
   if (!nameAddr.exists(resip::p_tag) && !tag.empty())
   {
      nameAddr.param(resip::p_tag) = tag;
   }
}

}  // namespace

void CallSession::terminate()
{
   OVT_LOG(LogLevel::Notice, "Terminating call session " << callId);
   // The local stack cancels the INVITE itself once the phone rings.
   heldCancel.reset();
   const bool ended = runGuarded("while trying to terminate call", [this] {
      const std::unique_ptr<resip::SipMessage> farewell = farewellToPhone();
      enterTerminated();
      if (farewell)
      {
         host->sendToLocal(*farewell);
      }
      return true;
   });
   if (!ended)
   {
      // The call is over all the same: its media must not stay registered.
      enterTerminated();
   }
   host->removeSession(*this);
}

std::unique_ptr<resip::SipMessage> CallSession::farewellToPhone()
{
   if (!lastInvite)
   {
      return nullptr;
   }
   OVT_LOG(LogLevel::Debug, "Last INVITE is set to:\n" << *lastInvite);
   if (answered)
   {
      return buildBye();
   }
   if (lastInvite->isExternal())
   {
      return std::unique_ptr<resip::SipMessage>(
         resip::Helper::makeResponse(*lastInvite, 480, "Tunnel is disconnected"));
   }
   if (!remoteTid.empty())
   {
      OVT_LOG(LogLevel::Notice, "Cancelling client transaction " << remoteTid);
      host->cancelClientInviteTransaction(remoteTid);
      return nullptr;
   }
   OVT_LOG(LogLevel::Debug, "Local TID: '" << localTid << "'; state = " << state);
   return nullptr;
}

// The BYE goes to the phone as if the far end had sent it: in the dialog's direction toward the phone.
std::unique_ptr<resip::SipMessage> CallSession::buildBye()
{
   const resip::SipMessage& invite = *lastInvite;
   resip::Uri target;
   resip::NameAddr to;
   resip::NameAddr from;
   if (invite.isExternal())
   {
      // The phone called: it is reached at its Contact. A phone INVITE without one (RFC 3261 requires
      // it) leaves no target that is known to reach the phone, so no BYE is sent at all.
      const auto& contacts = invite.header(resip::h_Contacts);
      if (contacts.empty())
      {
         OVT_LOG(LogLevel::Warning, "Last INVITE has no Contact; no BYE is sent for call " << callId);
         return nullptr;
      }
      target = contacts.front().uri();
      to = invite.header(resip::h_From);
      from = invite.header(resip::h_To);
      addTagWhenMissing(from, remoteTag);
   }
   else
   {
      target = invite.header(resip::h_RequestLine).uri();
      to = invite.header(resip::h_To);
      addTagWhenMissing(to, localTag);
      from = invite.header(resip::h_From);
   }

   auto bye = std::make_unique<resip::SipMessage>();
   resip::RequestLine& line = bye->header(resip::h_RequestLine);
   line.method() = resip::BYE;
   line.uri() = target;
   // A fresh branch; the stack fills in the sent-by.
   bye->header(resip::h_Vias).push_back(resip::Via());
   bye->header(resip::h_From) = from;
   bye->header(resip::h_To) = to;
   bye->header(resip::h_CallId).value() = callId;
   resip::CSeqCategory& cseq = bye->header(resip::h_CSeq);
   cseq.method() = resip::BYE;
   cseq.sequence() = ++lastInviteCSeq;
   bye->header(resip::h_MaxForwards).value() = 70;
   bye->header(resip::h_Contacts).push_back(resip::NameAddr(invite.header(resip::h_RequestLine).uri()));
   return bye;
}

}  // namespace ovt
