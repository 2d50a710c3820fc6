// Whole exchanges as real phones and PBXs run them inside a call: a refused re-offer leaves the call as
// it was, a retransmitted 2xx and its ACK cross again, an answer in a reliable provisional still makes
// the call answered, a 2xx that crosses a CANCEL reaches its caller, a refused colliding request does
// not hide the pending one, and a request that cannot be read changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "CallTestSupport.h"
#include "MediaRelayInspector.h"

namespace
{

using calltest::Body;
using calltest::message;
using calltest::Origin;
using calltest::Sip;

using calltest::P;
using calltest::T;

// The phone's re-offer: its audio moves to port 41000.
const char kPhoneReofferSdp[] =
   "v=0\r\n"
   "o=100 1 2 IN IP4 127.0.0.20\r\n"
   "s=-\r\n"
   "c=IN IP4 127.0.0.20\r\n"
   "t=0 0\r\n"
   "m=audio 41000 RTP/AVP 0\r\n"
   "a=sendonly\r\n";

// The PBX's re-offer: its audio moves to 10.0.0.9:31000, and a video stream is added.
const char kPbxReofferSdp[] =
   "v=0\r\n"
   "o=PBX 7 8 IN IP4 10.0.0.9\r\n"
   "s=PBX\r\n"
   "c=IN IP4 10.0.0.9\r\n"
   "t=0 0\r\n"
   "m=audio 31000 RTP/AVP 8\r\n"
   "a=sendonly\r\n"
   "m=video 31002 RTP/AVP 96\r\n";

class EstablishedDialogTest : public ::testing::Test, public calltest::DialogFixture
{
 protected:
   // A call that `caller` made and the other side answered; ACKed.
   void establish(Origin caller)
   {
      ASSERT_TRUE(request(caller, calltest::request("INVITE", Body::Sdp, "invite")));
      ASSERT_TRUE(response(other(caller), answer(caller, 200, "INVITE", Body::Sdp, "invite")));
      ASSERT_TRUE(request(caller, ack(caller, "ack")));
      ASSERT_EQ(ovt::Idle, session->state);
      ASSERT_EQ(1u, session->media.size());
   }
};

struct ReofferRow
{
   Origin caller;       // who made the call
   Origin reofferer;    // who sends the re-INVITE or UPDATE
   const char* method;
   int status;          // the other side's final answer
   bool callGoesOn;
};

// A refused re-offer (RFC 3261 §14.1) leaves the call as it was; only 481 and 408 say the dialog is gone.
TEST_F(EstablishedDialogTest, ARefusedReofferLeavesTheCallAndItsMediaAsTheyWere)
{
   const ReofferRow rows[] = {
      {P, P, "INVITE", 488, true},   // the phone's hold, refused by the PBX
      {P, T, "INVITE", 488, true},   // the PBX's re-INVITE, refused by the phone
      {T, P, "UPDATE", 500, true},
      {T, T, "INVITE", 491, true},
      {P, P, "INVITE", 481, false},
      {T, T, "UPDATE", 408, false},
   };
   for (const ReofferRow& row : rows)
   {
      freshSession();
      establish(row.caller);
      const std::string what = std::string(row.reofferer == P ? "phone's " : "PBX's ") + row.method + " refused with " +
                               std::to_string(row.status);
      const std::shared_ptr<ovt::RtpMediumConnection> connection = session->media.front();
      const ovt::RtpMediumConnection before = *connection;
      const resip::SipMessage* const inviteBefore = session->lastInvite.get();
      ASSERT_NE(nullptr, before.getSocket()) << what;

      Sip reoffer = calltest::request(row.method, Body::Sdp, "reoffer");
      reoffer.cseq = 2;
      reoffer.toTag = row.reofferer == P ? calltest::kPbxTag : calltest::kPhoneTag;
      reoffer.sdp = row.reofferer == P ? kPhoneReofferSdp : kPbxReofferSdp;
      ASSERT_TRUE(request(row.reofferer, reoffer)) << what;
      Sip refusal = answer(row.reofferer, row.status, row.method, Body::None, "reoffer");
      refusal.cseq = 2;
      EXPECT_TRUE(response(other(row.reofferer), refusal)) << what;

      EXPECT_EQ(row.callGoesOn, inMap()) << what;
      EXPECT_EQ(ovt::Idle, session->state) << what;
      EXPECT_TRUE((row.reofferer == P ? session->localTid : session->remoteTid).empty()) << what;
      if (!row.callGoesOn)
      {
         EXPECT_EQ(nullptr, connection->getSocket()) << what << ": media unregistered";
         continue;
      }
      ASSERT_EQ(1u, session->media.size()) << what << ": the added stream is gone again";
      EXPECT_EQ(connection, session->media.front()) << what;
      EXPECT_EQ(before.getSocket(), connection->getSocket()) << what;
      EXPECT_EQ(before.localKey(), connection->localKey()) << what;
      EXPECT_EQ(before.remoteKey(), connection->remoteKey()) << what;
      const auto mapped = mediaprobe::localMedia(*bridge).find(before.localKey());
      ASSERT_NE(mediaprobe::localMedia(*bridge).end(), mapped) << what;
      EXPECT_EQ(connection, mapped->second.lock()) << what;
      EXPECT_EQ(inviteBefore, session->lastInvite.get()) << what << ": the stored INVITE is the call's";
      EXPECT_TRUE(session->answered) << what;

      // The next offer is taken as usual.
      Sip next = calltest::request("UPDATE", Body::Sdp, "next");
      next.cseq = 3;
      EXPECT_TRUE(request(row.reofferer, next)) << what;
   }
}

TEST_F(EstablishedDialogTest, ARefusedReofferLeavesADeclinedStreamDeclined)
{
   const std::string phoneAudioAndVideo = std::string(calltest::kPhoneSdp) + "m=video 40002 RTP/AVP 96\r\n";
   const std::string pbxDeclinesVideo = std::string(calltest::kPbxSdp) + "m=video 0 RTP/AVP 96\r\n";
   Sip invite = calltest::request("INVITE", Body::Sdp, "invite");
   invite.sdp = phoneAudioAndVideo;
   ASSERT_TRUE(request(P, invite));
   Sip ok = answer(P, 200, "INVITE", Body::Sdp, "invite");
   ok.sdp = pbxDeclinesVideo;
   ASSERT_TRUE(response(T, ok));
   ASSERT_TRUE(request(P, ack(P, "ack")));
   ASSERT_EQ(2u, session->media.size());
   ASSERT_EQ(nullptr, session->media[1]->getSocket());

   Sip reinvite = calltest::request("INVITE", Body::Sdp, "reinvite");
   reinvite.cseq = 2;
   reinvite.toTag = calltest::kPbxTag;
   reinvite.sdp = phoneAudioAndVideo;
   ASSERT_TRUE(request(P, reinvite));
   Sip refusal = answer(P, 488, "INVITE", Body::None, "reinvite");
   refusal.cseq = 2;
   ASSERT_TRUE(response(T, refusal));
   ASSERT_EQ(2u, session->media.size());
   EXPECT_NE(nullptr, session->media[0]->getSocket());
   EXPECT_EQ(nullptr, session->media[1]->getSocket()) << "the declined video stays without a socket";
}

TEST_F(EstablishedDialogTest, TheInitialInvitesFailureStillEndsTheSession)
{
   ASSERT_TRUE(request(P, calltest::request("INVITE", Body::Sdp, "invite")));
   const std::shared_ptr<ovt::RtpMediumConnection> connection = session->media.front();
   EXPECT_TRUE(response(T, answer(P, 486, "INVITE", Body::None, "invite")));
   EXPECT_FALSE(inMap());
   EXPECT_EQ(nullptr, connection->getSocket());
}

// RFC 3261 §13.3.1.4: the answerer repeats its 2xx until the ACK comes; the stack's server transaction
// ended on the first, so the session lets each repetition and each repeated ACK cross.
TEST_F(EstablishedDialogTest, ARepeatedTwoHundredCrossesAgainWithTheSameSdpAndItsAckToo)
{
   ASSERT_TRUE(request(P, calltest::request("INVITE", Body::Sdp, "invite")));
   const Sip ok = answer(P, 200, "INVITE", Body::Sdp, "invite");
   const auto first = message(T, ok);
   ASSERT_TRUE(session->onRemoteResponse(*first));
   const std::string rewritten = calltest::text(*first);
   const std::size_t processed = log.countStarting("Remote SDP processing");
   for (int repetition = 1; repetition <= 3; ++repetition)
   {
      const auto again = message(T, ok);
      EXPECT_TRUE(session->onRemoteResponse(*again)) << repetition << "\n" << log.text();
      EXPECT_EQ(rewritten, calltest::text(*again)) << repetition;
      EXPECT_EQ(ovt::RAnswer, session->state) << repetition;
   }
   EXPECT_EQ(processed, log.countStarting("Remote SDP processing")) << "no state or media change";
   ASSERT_TRUE(request(P, ack(P, "ack")));
   EXPECT_EQ(ovt::Idle, session->state);
   // The 200 came again after the ACK (the ACK was lost on the way): the phone ACKs again.
   EXPECT_TRUE(session->onRemoteResponse(*message(T, ok)));
   EXPECT_TRUE(request(P, ack(P, "ack")));
   EXPECT_EQ(0u, log.countStarting("Current Offer/Answer state")) << log.text();

   // The other way: the phone repeats its 2xx to the PBX's INVITE.
   freshSession();
   ASSERT_TRUE(request(T, calltest::request("INVITE", Body::Sdp, "pbx-invite")));
   const Sip phoneOk = answer(T, 200, "INVITE", Body::Sdp, "pbx-invite");
   ASSERT_TRUE(response(P, phoneOk));
   EXPECT_TRUE(response(P, phoneOk));
   EXPECT_TRUE(request(T, ack(T, "pbx-ack")));
   EXPECT_TRUE(request(T, ack(T, "pbx-ack")));

   // A 2xx of another dialog (another To tag) or another INVITE is no repetition.
   Sip forked = phoneOk;
   forked.toTag = "another-phone";
   EXPECT_FALSE(response(P, forked));
   Sip older = phoneOk;
   older.cseq = 7;
   EXPECT_FALSE(response(P, older));
}

// An answer in a reliable 183, a 200 without SDP: the call is answered all the same.
TEST_F(EstablishedDialogTest, ATwoHundredWithoutBodyAnswersTheCall)
{
   ASSERT_TRUE(request(P, calltest::request("INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(response(T, answer(P, 183, "INVITE", Body::Sdp, "invite")));
   EXPECT_FALSE(session->answered);
   ASSERT_TRUE(response(T, answer(P, 200, "INVITE", Body::None, "invite")));
   EXPECT_TRUE(session->answered);

   // An answered call's re-INVITE answered early keeps it answered.
   ASSERT_TRUE(request(P, ack(P, "ack")));
   Sip reinvite = calltest::request("INVITE", Body::Sdp, "reinvite");
   reinvite.cseq = 2;
   ASSERT_TRUE(request(P, reinvite));
   Sip early = answer(P, 183, "INVITE", Body::Sdp, "reinvite");
   early.cseq = 2;
   ASSERT_TRUE(response(T, early));
   EXPECT_TRUE(session->answered);
}

// RFC 3261 §9.1: a 2xx that crosses the caller's CANCEL still reaches the caller, who ACKs and sends BYE.
TEST_F(EstablishedDialogTest, ATwoHundredThatCrossesTheCancelReachesTheCallerAndTheByeEndsTheCall)
{
   for (const Origin caller : {P, T})
   {
      freshSession();
      const Origin callee = other(caller);
      const std::string what = caller == P ? "phone's call" : "PBX's call";
      ASSERT_TRUE(request(caller, calltest::request("INVITE", Body::Sdp, "invite"))) << what;
      ASSERT_TRUE(response(callee, answer(caller, 180, "INVITE", Body::None, "invite"))) << what;
      ASSERT_TRUE(request(caller, calltest::request("CANCEL", Body::None, "invite"))) << what;
      EXPECT_TRUE(response(callee, answer(caller, 200, "INVITE", Body::Sdp, "invite"))) << what << "\n" << log.text();
      EXPECT_TRUE(response(callee, answer(caller, 200, "CANCEL", Body::None, "invite"))) << what << "\n" << log.text();
      EXPECT_TRUE(session->answered) << what;
      EXPECT_TRUE(request(caller, ack(caller, "ack"))) << what << "\n" << log.text();
      EXPECT_TRUE(request(caller, inDialog(caller, "BYE", Body::None, "bye", 2))) << what;
      EXPECT_TRUE(inMap()) << what << ": the call ends with its BYE";
      Sip byeOk = answer(caller, 200, "BYE", Body::None, "bye");
      byeOk.cseq = 2;
      EXPECT_TRUE(response(callee, byeOk)) << what;
      EXPECT_FALSE(inMap()) << what;
      for (const auto& connection : session->media)
      {
         EXPECT_EQ(nullptr, connection->getSocket()) << what;
      }
   }

   // The usual order: the answer to the CANCEL, then 487; the session ends with the 487.
   freshSession();
   ASSERT_TRUE(request(P, calltest::request("INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(request(P, calltest::request("CANCEL", Body::None, "invite")));
   EXPECT_TRUE(response(T, answer(P, 200, "CANCEL", Body::None, "invite")));
   EXPECT_TRUE(inMap());
   EXPECT_TRUE(response(T, answer(P, 487, "INVITE", Body::None, "invite")));
   EXPECT_FALSE(inMap());
}

// RFC 3261 §14.1: the 491 answers only the colliding request; the pending one's answer still crosses.
TEST_F(EstablishedDialogTest, ARequestRefusedWith491LeavesThePendingTransactionAlone)
{
   for (const Origin sender : {P, T})
   {
      freshSession();
      ASSERT_TRUE(request(sender, calltest::request("INVITE", Body::Sdp, "pending")));
      EXPECT_FALSE(request(sender, calltest::request("UPDATE", Body::Sdp, "colliding")));
      EXPECT_TRUE(response(other(sender), answer(sender, 200, "INVITE", Body::Sdp, "pending")))
         << (sender == P ? "phone" : "PBX") << "\n" << log.text();
   }
}

// Everything the session needs is read before it changes anything, and the session made for a request
// that cannot be read leaves the map again.
TEST_F(EstablishedDialogTest, ATunnelInviteThatCannotBeReadChangesNothing)
{
   const std::string cseq = "CSeq: 1 INVITE\r\n";
   for (const std::string& replacement : {std::string("CSeq: one INVITE\r\n"), std::string()})
   {
      // The request is the first of its dialog.
      ovt::BridgeTestAccess::sessions(*bridge).removeSession(*session);
      std::string text = calltest::sipText(T, calltest::request("INVITE", Body::Sdp, "bad"));
      text.replace(text.find(cseq), cseq.size(), replacement);
      const std::unique_ptr<resip::SipMessage> invite(resip::SipMessage::make(resip::Data(text), false));
      ASSERT_NE(nullptr, invite) << text;
      invite->setForceTarget(std::as_const(*invite).header(resip::h_RequestLine).uri());
      EXPECT_ANY_THROW(bridge->handleTunnelRequest(*invite)) << replacement;
      EXPECT_TRUE(ovt::BridgeTestAccess::sessions(*bridge).empty()) << replacement;
      EXPECT_TRUE(mediaprobe::localMedia(*bridge).empty()) << replacement;
      for (const ovt::RtpSocket& socket : mediaprobe::rtpSockets(*bridge))
      {
         EXPECT_TRUE(socket.getMappings().empty()) << replacement;
      }
   }
}

}  // namespace
