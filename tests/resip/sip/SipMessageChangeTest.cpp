// The changes the bridge makes on its way across (retargeting, Record-Route, Max-Forwards, a new
// Via carrying the tunnel's transaction id, Route handling), written and read back.
#include <gtest/gtest.h>

#include "MessageText.h"
#include "resip/sip/Helper.h"

namespace
{

using namespace sipmsgtest;
using resip::Data;
using resip::NameAddr;
using resip::SipMessage;
using resip::Uri;

// Builds the Record-Route entry that the tests insert. It has a user, a host, port 5060,
// user=proxy and a tnlid extension parameter. It is returned by value, so each caller can push its
// own copy.
NameAddr bridgeRecordRoute()
{
   NameAddr entry;
   entry.uri().user() = "TarvokSBC";
   entry.uri().host() = "192.168.1.2";
   entry.uri().port() = 5060;
   entry.uri().param(resip::p_user) = "proxy";
   entry.uri().param(resip::ExtensionParameter("tnlid")) = "sbc.8a3b2c1d";
   return entry;
}

TEST(SipMessageChange, PhoneInviteRetargetedToThePbx)
{
   // The second argument marks the message as received from outside; the client-side test further
   // down checks this flag through isExternal.
   auto invite = parse(withBody(kInviteHead, kPhoneSdp), true);
   ASSERT_TRUE(invite);
   // The request URI is edited in place through the reference. Only its host and port change; the
   // user part stays as the phone wrote it.
   Uri& target = invite->header(resip::h_RequestLine).uri();
   target.host() = "10.0.0.5";
   target.port() = 5080;
   invite->header(resip::h_RecordRoutes).push_front(bridgeRecordRoute());
   // Decrementing through value() turns the received 70 into the expected 69.
   invite->header(resip::h_MaxForwards).value()--;

   const Data text = encoded(*invite);
   EXPECT_EQ(0u, text.find("INVITE sip:200@10.0.0.5:5080 SIP/2.0\r\n"));
   EXPECT_NE(Data::npos,
             text.find("Record-Route: <sip:TarvokSBC@192.168.1.2:5060;user=proxy;tnlid=sbc.8a3b2c1d>\r\n"));
   EXPECT_NE(Data::npos, text.find("Max-Forwards: 69\r\n"));
   // Untouched headers and the body stay as the phone wrote them.
   EXPECT_NE(Data::npos, text.find("From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"));
   EXPECT_NE(Data::npos, text.find(Data("\r\n\r\n") + kPhoneSdp));

   const auto again = parse(text);
   ASSERT_TRUE(again);
   EXPECT_EQ(69u, again->header(resip::h_MaxForwards).value());
   // Retargeting leaves the top Via alone, so the transaction id is still its branch with the
   // z9hG4bK cookie removed.
   EXPECT_EQ(Data("776asdhds"), again->getTransactionId());
   EXPECT_EQ(Data("sbc.8a3b2c1d"),
             again->header(resip::h_RecordRoutes).front().uri().param(resip::ExtensionParameter("tnlid")));
}

TEST(SipMessageChange, TunnelRequestGetsAViaWithTheTunnelsTransactionId)
{
   auto reinvite = parse(withBody(kReInviteHead, kPbxSdp));
   ASSERT_TRUE(reinvite);
   // The tunnel's id is read from the branch of the existing top Via. It is the "5e1c27b8a93d4f01"
   // part that the expected text shows in both Via lines.
   const Data tunnelTid = reinvite->header(resip::h_Vias).front().param(resip::p_branch).getTransactionId();
   // A default Via has an empty transport and sent-by, which is why the expected line reads
   // "SIP/2.0/ ;branch=". The ";rport" there comes from the default Via as well.
   resip::Via via;
   via.param(resip::p_branch).reset(tunnelTid);
   // Per the expected text, this raises the transport sequence in the branch from 1 to 2 while the
   // id stays the same.
   via.param(resip::p_branch).incrementTransportSequence();
   reinvite->header(resip::h_Vias).push_front(via);
   // The force target is the request URI taken before any change. The test expects host and port
   // 5062 read back from it.
   reinvite->setForceTarget(reinvite->header(resip::h_RequestLine).uri());
   reinvite->header(resip::h_RecordRoutes).push_back(bridgeRecordRoute());

   const Data text = encoded(*reinvite);
   EXPECT_NE(Data::npos, text.find("Via: SIP/2.0/ ;branch=z9hG4bK-524287-2---5e1c27b8a93d4f01;rport\r\n"
                                   "Via: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-1---5e1c27b8a93d4f01\r\n"))
      << text;
   // getTransactionId now reads the new top Via, which carries the same id, so the tunnel id is
   // preserved.
   EXPECT_EQ(Data("5e1c27b8a93d4f01"), reinvite->getTransactionId());
   EXPECT_EQ(Data("192.168.1.20"), reinvite->getForceTarget().host());
   EXPECT_EQ(5062, reinvite->getForceTarget().port());
}

TEST(SipMessageChange, ResponseLosesItsTopVia)
{
   const Data text = withBody(
      "SIP/2.0 200 OK\r\n"
      "Via: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bKpbx1\r\n"
      "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK776asdhds\r\n"
      "From: <sip:100@192.168.1.20>;tag=1\r\nTo: <sip:200@10.0.0.5>;tag=2\r\n"
      "Call-ID: c1\r\nCSeq: 1 INVITE\r\n");
   auto response = parse(text);
   ASSERT_TRUE(response);
   // With the top Via removed, the transaction id and sent host come from the next Via, here the
   // phone's z9hG4bK776asdhds.
   response->header(resip::h_Vias).pop_front();
   EXPECT_EQ(Data("776asdhds"), response->getTransactionId());
   EXPECT_EQ(Data("192.168.1.20"), response->header(resip::h_Vias).front().sentHost());
   const auto again = parse(encoded(*response));
   ASSERT_TRUE(again);
   EXPECT_EQ(1u, again->header(resip::h_Vias).size());
}

TEST(SipMessageChange, RouteListIsALastInFirstOutAtBothEnds)
{
   auto bye = parse(withBody(kByeHead));
   ASSERT_TRUE(bye);
   auto& routes = bye->header(resip::h_Routes);
   ASSERT_EQ(1u, routes.size());
   // The last Route entry becomes the request URI and is then popped. This leaves an empty list
   // that still exists as a header until remove below.
   bye->header(resip::h_RequestLine).uri() = routes.back().uri();
   routes.pop_back();
   EXPECT_TRUE(routes.empty());
   // remove, unlike emptying the list, makes exists() return false.
   bye->remove(resip::h_Routes);
   EXPECT_FALSE(bye->exists(resip::h_Routes));
   const Data text = encoded(*bye);
   EXPECT_EQ(0u, text.find("BYE sip:200@10.0.0.5:5080 SIP/2.0\r\n"));
   EXPECT_EQ(Data::npos, text.find("Route:"));
}

TEST(SipMessageChange, EmptiedHeaderListIsNotWritten)
{
   auto ack = parse(withBody(kAckHead));
   ASSERT_TRUE(ack);
   // Popping the only entry leaves the header present but empty. The encoder must skip it rather
   // than write a bare "Route:" line.
   ack->header(resip::h_Routes).pop_front();
   EXPECT_TRUE(ack->exists(resip::h_Routes));
   EXPECT_EQ(Data::npos, encoded(*ack).find("Route:"));
}

TEST(SipMessageChange, ReferToRetargeted)
{
   auto refer = parse(withBody(kReferHead));
   ASSERT_TRUE(refer);
   refer->header(resip::h_ReferTo).uri().host() = "10.0.0.5";
   // A port of 0 means that no port is written. The embedded Replaces header keeps its percent
   // escapes.
   refer->header(resip::h_ReferTo).uri().port() = 0;
   EXPECT_NE(Data::npos, encoded(*refer).find("Refer-To: <sip:300@10.0.0.5?Replaces=abc%40host%3Bto-tag%3D1>\r\n"));
}

TEST(SipMessageChange, BuiltFromNothingIsAValidRequest)
{
   // Built without parsing, so every header is set explicitly. The Via gets no branch, yet the
   // round trip below must still produce a 16-character transaction id.
   SipMessage bye;
   bye.header(resip::h_RequestLine) = resip::RequestLine(resip::BYE);
   bye.header(resip::h_RequestLine).uri() = Uri("sip:100@192.168.1.20:5062");
   bye.header(resip::h_CSeq).method() = resip::BYE;
   bye.header(resip::h_CSeq).sequence() = 6;
   bye.header(resip::h_MaxForwards).value() = 70;
   bye.header(resip::h_CallId).value() = "call-1";
   bye.header(resip::h_From) = NameAddr("<sip:200@10.0.0.5>;tag=aa");
   bye.header(resip::h_To) = NameAddr("<sip:100@192.168.1.20:5062>;tag=bb");
   // The transport fills in a default Via's transport and sent-by when it sends.
   resip::Via via;
   via.transport() = "UDP";
   via.sentHost() = "192.168.1.2";
   via.sentPort() = 5060;
   bye.header(resip::h_Vias).push_back(via);
   // Without a body, the encoder must still write "Content-Length: 0" before the blank line.
   bye.header(resip::h_Contacts).push_back(NameAddr(Uri("sip:200@10.0.0.5")));

   const Data text = encoded(bye);
   const auto again = parse(text);
   ASSERT_TRUE(again) << text;
   EXPECT_EQ(0u, text.find("BYE sip:100@192.168.1.20:5062 SIP/2.0\r\n"));
   EXPECT_EQ(resip::BYE, again->method());
   EXPECT_EQ(6u, again->header(resip::h_CSeq).sequence());
   EXPECT_EQ(16u, again->getTransactionId().size());
   EXPECT_NE(Data::npos, text.find("Content-Length: 0\r\n\r\n"));
}

// The CSeq here is malformed and From, Call-ID and Via are absent. Missing headers raise
// BaseException, while a header that is present but malformed raises ParseException. A missing Via
// list instead reads as empty.
TEST(SipMessageChange, MissingOrMalformedHeadersThrowTheLibrarysException)
{
   const auto bye = parse("BYE sip:a@10.0.0.1 SIP/2.0\r\nCSeq: 12x BYE\r\nTo: <sip:b@10.0.0.2>\r\n\r\n");
   ASSERT_TRUE(bye);
   const SipMessage& view = *bye;
   EXPECT_THROW(view.header(resip::h_From), resip::BaseException);
   EXPECT_THROW(view.header(resip::h_CallId), resip::BaseException);
   EXPECT_THROW(view.header(resip::h_CSeq), resip::ParseException);
   // To parses, but it has no tag, so asking for the tag through a const view throws.
   EXPECT_THROW(view.header(resip::h_To).param(resip::p_tag), resip::ParseException);
   EXPECT_THROW(view.getTransactionId(), resip::BaseException);
   // No force target was set, so reading one throws instead of returning an empty URI.
   EXPECT_THROW(view.getForceTarget(), resip::BaseException);
   EXPECT_TRUE(view.header(resip::h_Vias).empty());
   // The exception text must name the header that failed, here CSeq.
   try
   {
      view.header(resip::h_CSeq);
      FAIL() << "no exception";
   }
   catch (const resip::BaseException& exception)
   {
      EXPECT_NE(std::string::npos, std::string(exception.what()).find("CSeq")) << exception.what();
   }
}

// One brief() expectation. external selects "from(wire)" or "from(tu)" at the end of the line.
struct BriefCase
{
   const char* name;
   Data text;
   bool external;
   const char* expected;
};

// In these cases the request-URI host is lowercased and the tid is the branch without its cookie.
// A message with no Via shows NO-VIAS, and an unreadable CSeq shows BAD-CSEQ with "?" in place of
// the sequence.
const BriefCase kBriefCases[] = {
   {"request from wire",
    withBody("INVITE sip:200@PBX.Example.com:5080 SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK-524287-1---8f3a2b1c9d0e4f57\r\n"
             "CSeq: 1 INVITE\r\nContact: <sip:100@192.168.1.20:5062>\r\n"),
    true, "SipReq:  INVITE 200@pbx.example.com:5080 tid=8f3a2b1c9d0e4f57 cseq=1 INVITE contact=100@192.168.1.20:5062 / 1 from(wire)"},
   {"response from tu", withBody("SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKab\r\nCSeq: 7 BYE\r\n"),
    false, "SipResp: 486 tid=ab cseq=7 BYE / 7 from(tu)"},
   {"no vias", withBody("OPTIONS sip:10.0.0.5 SIP/2.0\r\nCSeq: 2 OPTIONS\r\n"), false,
    "SipReq:  OPTIONS 10.0.0.5 NO-VIAS  cseq=2 OPTIONS / 2 from(tu)"},
   {"broken cseq", withBody("OPTIONS sip:10.0.0.5 SIP/2.0\r\nCSeq: x\r\n"), false,
    "SipReq:  OPTIONS 10.0.0.5 NO-VIAS  cseq=BAD-CSEQ / ? from(tu)"},
};

TEST(SipMessageBrief, NamesTheMessageInOneLine)
{
   for (const BriefCase& c : kBriefCases)
   {
      const auto message = parse(c.text, c.external);
      ASSERT_TRUE(message) << c.name;
      EXPECT_EQ(Data(c.expected), message->brief()) << c.name;
   }
}

}  // namespace

namespace
{

TEST(SipMessageChange, ClientSideIsARequestBuiltHereOrAResponseReceived)
{
   struct Case
   {
      const char* head;
      bool external;
      bool client;
   };
   // A message is client-side when it is a request not received from outside, or a response that
   // was received. The other two combinations are server-side.
   const Case cases[] = {
      {sipmsgtest::kInviteHead, true, false},
      {sipmsgtest::kInviteHead, false, true},
      {sipmsgtest::kRingingHead, true, true},
      {sipmsgtest::kRingingHead, false, false},
   };
   for (const Case& c : cases)
   {
      const auto message = sipmsgtest::parse(sipmsgtest::withBody(c.head), c.external);
      ASSERT_TRUE(message);
      EXPECT_EQ(c.external, message->isExternal());
      EXPECT_EQ(c.client, message->isClientTransaction()) << message->brief();
   }
}

TEST(SipMessageChange, ForceTargetIsACopyAndSurvivesClone)
{
   auto invite = sipmsgtest::parse(sipmsgtest::withBody(sipmsgtest::kInviteHead));
   ASSERT_TRUE(invite);
   EXPECT_FALSE(invite->hasForceTarget());
   resip::Uri target("sip:100@192.168.1.20:5062;transport=udp");
   // setForceTarget keeps its own copy: changing target afterwards does not reach the message or
   // its clone.
   invite->setForceTarget(target);
   target.host() = "10.9.9.9";
   const std::unique_ptr<SipMessage> copy(invite->clone());
   ASSERT_TRUE(copy->hasForceTarget());
   EXPECT_EQ(Data("192.168.1.20"), copy->getForceTarget().host());
   EXPECT_EQ(Data("udp"), copy->getForceTarget().param(resip::p_transport));
   // Clearing the original's force target must leave the clone's untouched.
   invite->clearForceTarget();
   EXPECT_FALSE(invite->hasForceTarget());
   EXPECT_TRUE(copy->hasForceTarget());
}

}  // namespace
