// Ending calls when the tunnel is lost: the BYE built from the stored INVITE (CSeq, From/To with tags,
// Request-URI, Contact, one Via), the 480 to a phone's unanswered INVITE, the cancel of the tunnel's
// pending INVITE, and the session leaving the map in every case.
#include <gtest/gtest.h>

#include <utility>

#include "CallTestSupport.h"
#include "resip/sip/NameAddr.h"

namespace
{

using calltest::Body;
using calltest::message;
using calltest::Origin;
using calltest::Sip;

std::string uriText(const resip::Uri& uri)
{
   resip::NameAddr nameAddr(uri);
   resip::Data text;
   {
      resip::DataStream stream(text);
      stream << nameAddr;
   }
   return text.c_str();
}

std::string nameAddrText(const resip::NameAddr& nameAddr)
{
   resip::Data text;
   {
      resip::DataStream stream(text);
      stream << nameAddr;
   }
   return text.c_str();
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
   std::size_t count = 0;
   for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
   {
      ++count;
   }
   return count;
}

// "<uri>;tag=tag", as a name-address with a tag is written.
std::string tagged(const std::string& uri, const std::string& tag) { return "<" + uri + ">;tag=" + tag; }

class TerminateTest : public ::testing::Test, public calltest::SessionFixture
{
 protected:
   // The phone's call, answered: INVITE with SDP, the PBX's 200 with SDP.
   void answeredPhoneCall(const Sip& invite)
   {
      ASSERT_TRUE(session->onLocalRequest(*message(Origin::Phone, invite)));
      Sip ok = calltest::reply(200, "INVITE", Body::Sdp, invite.tid);
      ok.toTag = calltest::kPbxTag;
      ASSERT_TRUE(session->onRemoteResponse(*message(Origin::Tunnel, ok)));
      ASSERT_TRUE(session->answered);
   }
   // The PBX's call with CSeq `cseq`, answered by the phone without a To tag of its own.
   void answeredTunnelCall(unsigned cseq)
   {
      Sip invite = calltest::request("INVITE", Body::Sdp);
      invite.cseq = cseq;
      ASSERT_TRUE(session->onRemoteRequest(*message(Origin::Tunnel, invite)));
      ASSERT_TRUE(session->onLocalResponse(*message(Origin::Phone, calltest::reply(200, "INVITE", Body::Sdp))));
      ASSERT_TRUE(session->answered);
   }
   std::unique_ptr<resip::SipMessage> sentToPhone() const { return calltest::loggedMessage(log, calltest::kToPhone); }
};

TEST_F(TerminateTest, AnsweredTunnelCallGetsAByeInTheTunnelsNameWithTheNextCSeq)
{
   answeredTunnelCall(5);
   session->localTag = "phone-answer-tag";
   session->terminate();

   const auto bye = sentToPhone();
   ASSERT_NE(nullptr, bye) << log.contents();
   const resip::SipMessage& view = *bye;
   EXPECT_EQ(resip::BYE, view.header(resip::h_RequestLine).getMethod());
   EXPECT_EQ("<" + std::string(calltest::kPhoneUri) + ">", uriText(view.header(resip::h_RequestLine).uri()));
   EXPECT_EQ(6u, view.header(resip::h_CSeq).sequence());
   EXPECT_EQ(resip::BYE, view.header(resip::h_CSeq).method());
   EXPECT_EQ(6u, session->lastInviteCSeq);
   EXPECT_EQ(70u, view.header(resip::h_MaxForwards).value());
   EXPECT_EQ(calltest::kCallId, std::string(view.header(resip::h_CallId).value().c_str()));
   EXPECT_EQ(tagged(calltest::kPhoneUri, "phone-answer-tag"), nameAddrText(view.header(resip::h_To)));
   EXPECT_EQ(tagged(calltest::kPbxUri, calltest::kPbxTag), nameAddrText(view.header(resip::h_From)));
   // One fresh Via, whose transport and sent-by the stack fills in when it sends.
   const std::string sent = calltest::loggedText(log, calltest::kToPhone);
   EXPECT_EQ(1u, occurrences(sent, "\r\nVia: ")) << sent;
   EXPECT_EQ(1u, occurrences(sent, "\r\nVia: SIP/2.0/ ;branch=z9hG4bK-524287-1---")) << sent;
   ASSERT_EQ(1u, view.header(resip::h_Contacts).size());
   EXPECT_EQ("<" + std::string(calltest::kPhoneUri) + ">", nameAddrText(view.header(resip::h_Contacts).front()));

   EXPECT_EQ(ovt::Terminated, session->state);
   EXPECT_FALSE(inMap()) << "removed once its BYE is handed over";
   EXPECT_EQ(nullptr, session->media.at(0)->getSocket()) << "media unregistered";
   EXPECT_TRUE(log.has("NOTICE", "Terminating call session call-1"));
}

TEST_F(TerminateTest, AnsweredPhoneCallGetsAByeAtItsContactWithCSeqOne)
{
   answeredPhoneCall(calltest::request("INVITE", Body::Sdp));
   session->terminate();

   const auto bye = sentToPhone();
   ASSERT_NE(nullptr, bye) << log.contents();
   const resip::SipMessage& view = *bye;
   EXPECT_EQ("<" + std::string(calltest::kPhoneUri) + ">", uriText(view.header(resip::h_RequestLine).uri()));
   EXPECT_EQ(1u, view.header(resip::h_CSeq).sequence());
   EXPECT_EQ(tagged(calltest::kPhoneUri, calltest::kPhoneTag), nameAddrText(view.header(resip::h_To)));
   EXPECT_EQ(tagged(calltest::kPbxUri, calltest::kPbxTag), nameAddrText(view.header(resip::h_From)));
   // The Contact names the INVITE's Request-URI.
   EXPECT_EQ("<" + std::string(calltest::kPbxUri) + ">", nameAddrText(view.header(resip::h_Contacts).front()));
   EXPECT_FALSE(inMap());
}

// RFC 3261 §12.2.2: the phone refuses a BYE whose CSeq is not above every request it had from that side.
TEST_F(TerminateTest, TheByesCSeqIsAboveEveryRequestOfTheTunnelSide)
{
   const struct
   {
      const char* method;
      unsigned cseq;
   } rows[] = {{"UPDATE", 4711}, {"INFO", 90}, {"INVITE", 12}};
   for (const auto& row : rows)
   {
      freshSession();
      answeredPhoneCall(calltest::request("INVITE", Body::Sdp));
      ASSERT_TRUE(session->onLocalRequest(*message(Origin::Phone, calltest::request("ACK", Body::None, "ack"))));
      Sip pbxRequest = calltest::request(row.method, Body::None, "pbx-request");
      pbxRequest.cseq = row.cseq;
      pbxRequest.toTag = calltest::kPhoneTag;
      const auto built = message(Origin::Tunnel, pbxRequest);
      ASSERT_TRUE(bridge->handleTunnelRequest(*built)) << row.method;
      session->terminate();
      const auto bye = calltest::loggedMessage(log, calltest::kToPhone, true);
      ASSERT_NE(nullptr, bye) << row.method << "\n" << log.contents();
      EXPECT_EQ(row.cseq + 1, std::as_const(*bye).header(resip::h_CSeq).sequence()) << row.method;
   }
}

// An answer in a reliable 183 and a 200 without SDP: the call was answered, so the phone gets a BYE.
TEST_F(TerminateTest, ACallAnsweredByATwoHundredWithoutSdpGetsABye)
{
   // The PBX's call, answered by the phone without SDP.
   ASSERT_TRUE(session->onRemoteRequest(*message(Origin::Tunnel, calltest::request("INVITE", Body::None, "pbx"))));
   ASSERT_TRUE(session->onLocalResponse(*message(Origin::Phone, calltest::reply(200, "INVITE", Body::None, "pbx"))));
   session->terminate();
   ASSERT_NE(nullptr, sentToPhone()) << log.contents();
   EXPECT_EQ(resip::BYE, std::as_const(*sentToPhone()).header(resip::h_RequestLine).getMethod());

   // The phone's call, answered early in a reliable 183 and then by a 200 without SDP.
   freshSession();
   ASSERT_TRUE(session->onLocalRequest(*message(Origin::Phone, calltest::request("INVITE", Body::Sdp))));
   Sip early = calltest::reply(183, "INVITE", Body::Sdp);
   early.toTag = calltest::kPbxTag;
   ASSERT_TRUE(session->onRemoteResponse(*message(Origin::Tunnel, early)));
   Sip ok = calltest::reply(200, "INVITE");
   ok.toTag = calltest::kPbxTag;
   ASSERT_TRUE(session->onRemoteResponse(*message(Origin::Tunnel, ok)));
   session->terminate();
   const auto bye = calltest::loggedMessage(log, calltest::kToPhone, true);
   ASSERT_NE(nullptr, bye) << log.contents();
   EXPECT_EQ(resip::BYE, std::as_const(*bye).header(resip::h_RequestLine).getMethod());
   EXPECT_EQ("<" + std::string(calltest::kPhoneUri) + ">", uriText(std::as_const(*bye).header(resip::h_RequestLine).uri()));
}

TEST_F(TerminateTest, AnEndingCallStillGetsItsByeWhenTheTunnelGoes)
{
   answeredPhoneCall(calltest::request("INVITE", Body::Sdp));
   ASSERT_TRUE(session->onLocalRequest(*message(Origin::Phone, calltest::request("BYE", Body::None, "bye"))));
   ASSERT_EQ(ovt::Terminated, session->state);
   session->terminate();
   EXPECT_NE(nullptr, sentToPhone()) << log.contents();
}

TEST_F(TerminateTest, PhonesUnansweredInviteGets480)
{
   ASSERT_TRUE(session->onLocalRequest(*message(Origin::Phone, calltest::request("INVITE", Body::Sdp))));
   session->terminate();
   EXPECT_EQ(1u, log.countStarting(std::string(calltest::kToPhone) + "SIP/2.0 480 Tunnel is disconnected"))
      << log.text();
   const auto response = sentToPhone();
   ASSERT_NE(nullptr, response);
   EXPECT_EQ(1u, static_cast<const resip::SipMessage&>(*response).header(resip::h_CSeq).sequence());
   EXPECT_FALSE(inMap());
}

TEST_F(TerminateTest, TunnelsPendingInviteIsCancelledTowardThePhone)
{
   ASSERT_TRUE(session->onRemoteRequest(*message(Origin::Tunnel, calltest::request("INVITE", Body::Sdp, "pbx-inv"))));
   ASSERT_TRUE(session->onLocalResponse(*message(Origin::Phone, calltest::reply(180, "INVITE", Body::None, "pbx-inv"))))
      << log.text();
   session->terminate();
   EXPECT_TRUE(log.has("NOTICE", "Cancelling client transaction pbx-inv")) << log.text();
   EXPECT_EQ(nullptr, sentToPhone());
   EXPECT_FALSE(inMap());
   EXPECT_EQ(ovt::Terminated, session->state);
}

TEST_F(TerminateTest, NothingIsSentWithoutAStoredInviteOrAnOpenTransaction)
{
   // A session of UPDATEs only.
   ASSERT_TRUE(session->onLocalRequest(*message(Origin::Phone, calltest::request("UPDATE", Body::Sdp))));
   session->terminate();
   EXPECT_EQ(nullptr, sentToPhone());
   EXPECT_FALSE(inMap());

   // The tunnel's INVITE whose transaction the tunnel itself gave up (its ACK came): nothing to cancel.
   freshSession();
   ASSERT_TRUE(session->onRemoteRequest(*message(Origin::Tunnel, calltest::request("INVITE", Body::None, "pbx"))));
   ASSERT_FALSE(session->onRemoteRequest(*message(Origin::Tunnel, calltest::request("ACK", Body::None, "pbx-ack"))));
   session->terminate();
   EXPECT_TRUE(log.has("DEBUG", "Local TID: ''; state = RReq")) << log.text();
   EXPECT_EQ(nullptr, sentToPhone());
   EXPECT_FALSE(inMap());
}

TEST_F(TerminateTest, APhoneInviteWithoutContactLeavesNoTargetForTheBye)
{
   Sip invite = calltest::request("INVITE", Body::Sdp);
   invite.contact = false;
   answeredPhoneCall(invite);
   session->terminate();
   EXPECT_EQ(nullptr, sentToPhone()) << log.contents();
   EXPECT_TRUE(log.has("WARNING", "Last INVITE has no Contact; no BYE is sent for call call-1")) << log.text();
   EXPECT_FALSE(inMap());
   EXPECT_EQ(nullptr, session->media.at(0)->getSocket());
}

TEST_F(TerminateTest, AFailureWhileEndingIsLoggedAndTheCallEndsAllTheSame)
{
   answeredTunnelCall(1);
   // A stored INVITE without To: the BYE cannot be built.
   session->lastInvite->remove(resip::h_To);
   session->terminate();
   EXPECT_TRUE(log.contains("\n** Resip exception caught while trying to terminate call\n ! Exception: "))
      << log.contents();
   EXPECT_EQ(nullptr, sentToPhone());
   EXPECT_EQ(ovt::Terminated, session->state);
   EXPECT_EQ(nullptr, session->media.at(0)->getSocket());
   EXPECT_FALSE(inMap());
}

}  // namespace
