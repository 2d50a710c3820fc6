// Calls as RFC-conformant peers run them beyond one plain dialog: a response that names a pending
// transaction with another method is none of its; a forking PBX side's extra 2xx reaches the phone and
// the BYE that ends that dialog ends nothing else; a CANCEL from the PBX waits for the phone to ring;
// PRACK carries offer and answer; an early dialog whose exchange is done takes a new offer by UPDATE.
#include <gtest/gtest.h>

#include <string>

#include "CallTestSupport.h"
#include "resip/rutil/DnsUtil.h"

namespace
{

using namespace calltest;

// Another PBX side's answer, at 10.0.0.9:31000.
const char kOtherPbxSdp[] =
   "v=0\r\n"
   "o=PBX2 3 3 IN IP4 10.0.0.9\r\n"
   "s=PBX\r\n"
   "c=IN IP4 10.0.0.9\r\n"
   "t=0 0\r\n"
   "m=audio 31000 RTP/AVP 8\r\n";

std::uint32_t ipOf(const char* text)
{
   in_addr address{};
   resip::DnsUtil::inet_pton(resip::Data(text), address);
   return address.s_addr;
}

std::string bodyOf(const resip::SipMessage& message) { return message.getBodyData().c_str(); }

class ForksAndEarlyDialogsTest : public ::testing::Test, public calltest::DialogFixture
{
 protected:
   const ovt::RtpMediumConnection& medium() const { return *session->media.at(0); }
   bool mediaRegistered() const { return !session->media.empty() && session->media.front()->getSocket() != nullptr; }
   std::size_t sentToPhone(const std::string& start) const
   {
      return log.countStarting(calltest::kToPhone + start);
   }
};

// RFC 3261 §17.1.3: the transaction id and the CSeq method both name a response's transaction.
TEST_F(ForksAndEarlyDialogsTest, AResponseOfAnotherMethodIsDroppedAndTheCallKeepsItsMedia)
{
   for (const Origin caller : {P, T})
   {
      freshSession();
      ASSERT_TRUE(request(caller, calltest::request("INVITE", Body::Sdp, "invite")));
      ASSERT_TRUE(mediaRegistered());
      const std::size_t lines = log.countStarting(caller == P ? "Remote response " : "Local response ");
      for (int copy = 0; copy < 3; ++copy)
      {
         EXPECT_FALSE(response(other(caller), answer(caller, 200, "BYE", Body::None, "invite")));
      }
      EXPECT_TRUE(inMap());
      EXPECT_TRUE(mediaRegistered());
      EXPECT_EQ(lines + 1, log.countStarting(caller == P ? "Remote response " : "Local response ")) << log.text();
      EXPECT_TRUE(log.contains("names a pending transaction of another method; dropped")) << log.text();
      // The INVITE's own answer still crosses.
      EXPECT_TRUE(response(other(caller), answer(caller, 200, "INVITE", Body::Sdp, "invite")));
      EXPECT_TRUE(session->answered);
   }
}

TEST_F(ForksAndEarlyDialogsTest, WhateverRemovesASessionUnregistersItsMedia)
{
   ASSERT_TRUE(request(P, calltest::request("INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(mediaRegistered());
   // A BYE that the session never saw (sent before the session began to follow the dialog).
   session->localTid = "bye";
   session->localMethod = resip::BYE;
   EXPECT_TRUE(response(T, answer(P, 200, "BYE", Body::None, "bye")));
   EXPECT_FALSE(inMap());
   EXPECT_FALSE(mediaRegistered());
}

// RFC 3261 §16.7 step 10 and §13.2.2.4: every 2xx reaches the caller, which ACKs each and ends the
// extra dialogs with BYE; the bridge's media stay with the dialog it follows.
TEST_F(ForksAndEarlyDialogsTest, AForksSecondAnswerReachesThePhoneAndItsByeEndsNothing)
{
   ASSERT_TRUE(request(P, calltest::request("INVITE", Body::Sdp, "invite")));
   const auto first = message(T, answer(P, 200, "INVITE", Body::Sdp, "invite"));
   ASSERT_TRUE(session->onRemoteResponse(*first));

   Sip forkAnswer = answer(P, 200, "INVITE", Body::Sdp, "invite");
   forkAnswer.toTag = "fork-2";
   forkAnswer.sdp = kOtherPbxSdp;
   const auto second = message(T, forkAnswer);
   EXPECT_TRUE(session->onRemoteResponse(*second));
   EXPECT_EQ(bodyOf(*first), bodyOf(*second)) << "rewritten as the first: the phone's media go to the bridge";
   EXPECT_EQ(std::string::npos, bodyOf(*second).find("c=IN IP4 10.0.0.9"));
   EXPECT_EQ(calltest::kPbxTag, std::string(session->remoteTag.c_str()));
   EXPECT_EQ(ipOf("10.0.0.5"), medium().getRemoteIp());

   // The phone ACKs both and ends the second dialog.
   Sip forkAck = ack(P, "ack-2");
   forkAck.toTag = "fork-2";
   EXPECT_TRUE(request(P, forkAck));
   EXPECT_TRUE(request(P, ack(P, "ack-1")));
   EXPECT_EQ(ovt::Idle, session->state);
   Sip forkBye = inDialog(P, "BYE", Body::None, "bye-2", 2);
   forkBye.toTag = "fork-2";
   EXPECT_TRUE(request(P, forkBye));
   Sip byeAnswer = answer(P, 200, "BYE", Body::None, "bye-2");
   byeAnswer.toTag = "fork-2";
   byeAnswer.cseq = 2;
   EXPECT_TRUE(response(T, byeAnswer));
   EXPECT_EQ(ovt::Idle, session->state);
   EXPECT_TRUE(inMap());
   EXPECT_TRUE(mediaRegistered());

   // The dialog the session follows goes on: a re-offer in it is no collision.
   EXPECT_TRUE(request(P, inDialog(P, "INVITE", Body::Sdp, "reinvite", 3)));
   EXPECT_EQ(ovt::LOffer, session->state);

   // A call answered early, its 2xx without SDP: a fork's SDP has nothing rewritten to stand for it.
   freshSession();
   ASSERT_TRUE(request(P, calltest::request("INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(response(T, answer(P, 183, "INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(response(T, answer(P, 200, "INVITE", Body::None, "invite")));
   const auto late = message(T, forkAnswer);
   EXPECT_TRUE(session->onRemoteResponse(*late));
   EXPECT_EQ(nullptr, late->getContents());
   EXPECT_EQ(ipOf("10.0.0.5"), medium().getRemoteIp());
}

// RFC 3261 §9.1: a CANCEL may reach the phone only once the phone has rung.
TEST_F(ForksAndEarlyDialogsTest, APbxCancelBeforeThePhoneRingsWaitsForItsProvisional)
{
   ASSERT_TRUE(request(T, calltest::request("INVITE", Body::Sdp, "invite")));
   EXPECT_FALSE(request(T, calltest::request("CANCEL", Body::None, "invite")));
   EXPECT_TRUE(log.has("NOTICE", "CANCEL is held until the phone's provisional response; SIP Call-ID: call-1"))
      << log.text();
   EXPECT_EQ(0u, sentToPhone("CANCEL "));
   EXPECT_EQ(ovt::ROffer, session->state);

   EXPECT_TRUE(response(P, answer(T, 180, "INVITE", Body::None, "invite")));
   EXPECT_EQ(1u, sentToPhone("CANCEL ")) << log.text();
   const auto cancel = calltest::loggedMessage(log, calltest::kToPhone);
   ASSERT_NE(nullptr, cancel);
   EXPECT_EQ("invite", std::string(cancel->getTransactionId().c_str()));
   EXPECT_EQ(ovt::Terminated, session->state);
   EXPECT_FALSE(mediaRegistered());
   // The phone's answers to the CANCEL and to the INVITE go back to the PBX; the 487 ends the call.
   EXPECT_TRUE(response(P, answer(T, 200, "CANCEL", Body::None, "invite")));
   EXPECT_TRUE(response(P, answer(T, 487, "INVITE", Body::None, "invite")));
   EXPECT_FALSE(inMap());

   // A 100 Trying is a provisional response too.
   freshSession();
   ASSERT_TRUE(request(T, calltest::request("INVITE", Body::Sdp, "invite")));
   ASSERT_FALSE(request(T, calltest::request("CANCEL", Body::None, "invite")));
   EXPECT_TRUE(response(P, answer(T, 100, "INVITE", Body::None, "invite")));
   EXPECT_EQ(2u, sentToPhone("CANCEL "));

   // A final response before any provisional leaves the held CANCEL nothing to cancel.
   freshSession();
   ASSERT_TRUE(request(T, calltest::request("INVITE", Body::Sdp, "invite")));
   ASSERT_FALSE(request(T, calltest::request("CANCEL", Body::None, "invite")));
   EXPECT_TRUE(response(P, answer(T, 200, "INVITE", Body::Sdp, "invite")));
   EXPECT_EQ(2u, sentToPhone("CANCEL "));
   EXPECT_TRUE(log.has("NOTICE", "Held CANCEL is dropped, the phone has answered 200; SIP Call-ID: call-1"))
      << log.text();
   EXPECT_TRUE(mediaRegistered());
}

// RFC 3262 §5: the offer in a reliable provisional response, the answer in the PRACK. Both sides' SDP
// is learnt, the exchange ends with the PRACK, and the call takes new offers once it is up.
TEST_F(ForksAndEarlyDialogsTest, APrackCarriesTheAnswerToAnOfferInAReliableProvisional)
{
   for (const Origin caller : {P, T})
   {
      freshSession();
      const Origin callee = other(caller);
      ASSERT_TRUE(request(caller, calltest::request("INVITE", Body::None, "invite")));
      ASSERT_TRUE(response(callee, answer(caller, 183, "INVITE", Body::Sdp, "invite")));
      const auto prack = message(caller, inDialog(caller, "PRACK", Body::Sdp, "prack", 2));
      EXPECT_TRUE(caller == P ? session->onLocalRequest(*prack) : session->onRemoteRequest(*prack));
      EXPECT_EQ(ovt::Idle, session->state);
      ASSERT_EQ(1u, session->media.size());
      EXPECT_EQ(htons(40000), medium().getLocalPort()) << "the phone's SDP is learnt";
      EXPECT_EQ(ipOf("10.0.0.5"), medium().getRemoteIp()) << "the PBX side's SDP is learnt";
      EXPECT_EQ(std::string::npos, bodyOf(*prack).find("c=IN IP4 10.0.0.5"))
         << "the phone never sees the PBX side's media";

      Sip prackAnswer = answer(caller, 200, "PRACK", Body::None, "prack");
      prackAnswer.cseq = 2;
      EXPECT_TRUE(response(callee, prackAnswer));
      EXPECT_TRUE(response(callee, answer(caller, 200, "INVITE", Body::None, "invite")));
      EXPECT_TRUE(request(caller, ack(caller, "ack")));
      EXPECT_EQ(ovt::Idle, session->state);
      EXPECT_TRUE(request(caller, inDialog(caller, "INVITE", Body::Sdp, "reinvite", 3)));
      EXPECT_EQ(0u, log.countStarting("Current Offer/Answer state")) << log.text();
   }
}

// RFC 3311 §5.1: once the answer has come in a reliable provisional, the early dialog takes offers.
TEST_F(ForksAndEarlyDialogsTest, AnEarlyUpdateAfterAReliableAnswerIsAnOffer)
{
   ASSERT_TRUE(request(T, calltest::request("INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(response(P, answer(T, 183, "INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(request(T, inDialog(T, "PRACK", Body::None, "prack", 2)));
   Sip prackAnswer = answer(T, 200, "PRACK", Body::None, "prack");
   prackAnswer.cseq = 2;
   ASSERT_TRUE(response(P, prackAnswer));

   Sip update = inDialog(T, "UPDATE", Body::Sdp, "update", 3);
   update.sdp = kOtherPbxSdp;
   const auto offer = message(T, update);
   EXPECT_TRUE(session->onRemoteRequest(*offer));
   EXPECT_EQ(ovt::ROffer, session->state);
   EXPECT_EQ(ipOf("10.0.0.9"), medium().getRemoteIp());
   EXPECT_EQ(std::string::npos, bodyOf(*offer).find("c=IN IP4 10.0.0.9"));
   Sip updateAnswer = answer(T, 200, "UPDATE", Body::Sdp, "update");
   updateAnswer.cseq = 3;
   EXPECT_TRUE(response(P, updateAnswer));
   EXPECT_EQ(ovt::Idle, session->state);

   // The INVITE's own 2xx (repeating the phone's answer) and the PBX's ACK end the call set-up.
   EXPECT_TRUE(response(P, answer(T, 200, "INVITE", Body::Sdp, "invite")));
   EXPECT_TRUE(session->answered);
   EXPECT_TRUE(request(T, ack(T, "ack")));
   EXPECT_EQ(ovt::Idle, session->state);
   EXPECT_EQ(0u, log.countStarting("Current Offer/Answer state")) << log.text();
   EXPECT_EQ(0u, log.countStarting("Local response (")) << log.text();
}

}  // namespace
