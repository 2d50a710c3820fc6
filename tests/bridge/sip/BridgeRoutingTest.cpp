// The bridge's routing operations as the run loop and the tunnel call them: the answers it gives a
// phone itself, the hand-off to call sessions, the session map and the two sends.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "BridgeHarness.h"
#include "BridgeTestAccess.h"
#include "BridgeUnderTest.h"
#include "SipText.h"
#include "bridge/Bridge.h"
#include "bridge/call/CallSession.h"
#include "resip/rutil/ResipClock.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/SipStack.h"
#include "support/LogCapture.h"

namespace
{

using siptest::pbxRequest;
using siptest::phoneRequest;
using siptest::wireText;
using Access = ovt::BridgeTestAccess;

// Prefix of the line logged for each message sent toward the phones; counting lines that start
// with it counts the answers the bridge gave by itself.
const char* const SendingToLocal = "Sending SIP message to local SIP stack: ";

// A response as it would come from the PBX, with the PBX's Via on top of the phone's; the default
// Call-ID is the one phoneRequest uses, so it can meet a session, and another Call-ID makes a
// distinct stray.
std::unique_ptr<resip::SipMessage> pbxResponse(const std::string& statusLine, const std::string& cseq,
                                               const std::string& callId = "call-1@192.168.1.20")
{
   return siptest::parseSip({statusLine, "Via: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-1---pbx",
                             "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bKphone1;rport",
                             "From: <sip:100@192.168.1.20>;tag=a", "To: <sip:200@10.0.0.5:5080>;tag=b",
                             "Call-ID: " + callId, "CSeq: " + cseq});
}

class BridgeRouting : public ::testing::Test
{
 protected:
   BridgeRouting() : bridge(siptest::makeBridge()) {}

   // Declared before bridge so the capture is in place while the bridge is built, since members
   // are initialised in declaration order.
   tunneltest::LogCapture log{resip::Log::Debug};
   std::unique_ptr<ovt::Bridge> bridge;
};

TEST_F(BridgeRouting, WithoutAPbxRequestsAreAnswered503WithTheWarningAndAnAckIsOnlyDropped)
{
   // No "PbxSipIP" key at all.
   bridge = bridgetest::makeUnstartedBridge({{"LocalSipAddr", {"127.0.0.1"}}});
   // A real stack is attached so the 503's Warning carries its hostname; the expected warning is
   // built from that same hostname.
   Access::giveSipStack(*bridge, std::make_unique<resip::SipStack>());
   const std::string warning = "Warning: 399 " + Access::sipStack(*bridge)->getHostname().str() +
                               " \"SIP PBX address is not configured here\"";
   for (const char* method : {"INVITE", "BYE"})
   {
      auto request = phoneRequest(method, "sip:200@10.0.0.5:5080");
      EXPECT_FALSE(bridge->handleLocalRequest(*request)) << method;
      const std::string answer = log.contents();
      // rfind takes the latest 503, so each method's Warning and CSeq are searched from its own
      // answer onward and not from the previous method's.
      const std::size_t at = answer.rfind(std::string(SendingToLocal) + "SIP/2.0 503 Service Unavailable\r\n");
      ASSERT_NE(at, std::string::npos) << method << "\n" << answer;
      EXPECT_NE(answer.find(warning, at), std::string::npos) << method << "\n" << answer;
      EXPECT_NE(answer.find("CSeq: 1 " + std::string(method), at), std::string::npos) << answer;
   }
   auto ack = phoneRequest("ACK", "sip:200@10.0.0.5:5080");
   EXPECT_FALSE(bridge->handleLocalRequest(*ack));
   // Two answer lines, one each for INVITE and BYE: the ACK got none and is only logged at NOTICE.
   EXPECT_EQ(log.countStarting(SendingToLocal), 2u) << log.text();
   EXPECT_TRUE(log.has("NOTICE", "Local SIP request " + ack->brief().str() + " is not being sent to Tunnel"));
   EXPECT_TRUE(Access::sessions(*bridge).empty());
}

TEST_F(BridgeRouting, NoHopsLeftIsAnswered483AndNotForwardedAndAnAckIsOnlyDropped)
{
   auto invite = phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
   invite->header(resip::h_MaxForwards).value() = 0;
   EXPECT_FALSE(bridge->handleLocalRequest(*invite));
   EXPECT_TRUE(log.contains(std::string(SendingToLocal) + "SIP/2.0 483 Too Many Hops\r\n")) << log.text();
   EXPECT_TRUE(Access::sessions(*bridge).empty());

   auto ack = phoneRequest("ACK", "sip:200@10.0.0.5:5080");
   ack->header(resip::h_MaxForwards).value() = 0;
   EXPECT_FALSE(bridge->handleLocalRequest(*ack));
   // Still one answer line: the 483 went to the INVITE, and the ACK with no hops left got no
   // answer.
   EXPECT_EQ(log.countStarting(SendingToLocal), 1u) << log.text();
}

// A phone request as the stack hands it over: the body is read only when someone asks for it.
std::unique_ptr<resip::SipMessage> phoneRequestWithSdp(const std::string& method, const std::string& sdp)
{
   // The phone request is built with an empty body, then its final "Content-Length: 0" and blank
   // line are replaced with the SDP's real length and the SDP, and the text is parsed again; rfind
   // picks the header that closes the header block.
   std::string text = wireText(*phoneRequest(method, "sip:200@10.0.0.5:5080", {"Content-Type: application/sdp"}));
   const std::string noBody = "Content-Length: 0\r\n\r\n";
   text.replace(text.rfind(noBody), noBody.size(),
                "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
   std::unique_ptr<resip::SipMessage> request(resip::SipMessage::make(resip::Data(text), true));
   if (!request)
   {
      // A text that does not parse stops the test here instead of handing a null message to the
      // bridge.
      throw std::runtime_error("not a SIP message: " + text);
   }
   return request;
}

TEST_F(BridgeRouting, AnOfferWhoseSdpCannotBeReadIsAnswered488AndLeavesNoSession)
{
   struct Case
   {
      const char* method;
      const char* sdp;
   } const cases[] = {
      {"INVITE", "hello"},
      {"INVITE", "v=0\r\no=- 1 1 IN IP4 192.168.1.20\r\ns=-\r\nc=IN IP4\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"},
      {"INVITE", "v=0\r\no=- 1 1 IN IP4 192.168.1.20\r\ns=-\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\nm=audio x RTP/AVP 0\r\n"},
      {"UPDATE", "v=0\r\nm=audio\r\n"},
   };
   // Each case gets a fresh bridge so a session left by an earlier case cannot hide one left by
   // this case; the cases are plain text, a c= line without an address, a non-numeric m= port and
   // an UPDATE with a bare m=audio.
   for (const Case& c : cases)
   {
      bridge = siptest::makeBridge();
      auto request = phoneRequestWithSdp(c.method, c.sdp);
      // Starts true so that a throw, which skips the assignment, also fails the check that the
      // request was not forwarded.
      bool forwarded = true;
      EXPECT_NO_THROW(forwarded = bridge->handleLocalRequest(*request)) << c.method << " " << c.sdp;
      EXPECT_FALSE(forwarded) << c.method << " " << c.sdp;
      EXPECT_TRUE(Access::sessions(*bridge).empty()) << c.method << " " << c.sdp;
      const std::string contents = log.contents();
      const std::size_t at = contents.rfind(std::string(SendingToLocal) + "SIP/2.0 488 Not Acceptable Here\r\n");
      ASSERT_NE(at, std::string::npos) << c.method << " " << c.sdp << "\n" << contents;
      EXPECT_NE(contents.find("CSeq: 1 " + std::string(c.method), at), std::string::npos) << contents;
   }
}

TEST_F(BridgeRouting, AReInviteWhoseSdpCannotBeReadLeavesTheCallAsItWas)
{
   auto invite = phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
   ASSERT_TRUE(bridge->handleLocalRequest(*invite));
   const std::shared_ptr<ovt::CallSession> session = Access::sessions(*bridge).find("call-1@192.168.1.20");
   ASSERT_TRUE(session);
   session->state = ovt::Idle;  // as the exchange's ACK leaves it

   auto reInvite = phoneRequestWithSdp("INVITE", "v=0\r\nm=audio x RTP/AVP 0\r\n");
   // A new branch makes the re-INVITE a new transaction in the same call; after its 488 the map
   // still holds the very same session object, still Idle.
   reInvite->header(resip::h_Vias).front().param(resip::p_branch).reset("phone2");
   bool forwarded = true;
   EXPECT_NO_THROW(forwarded = bridge->handleLocalRequest(*reInvite));
   EXPECT_FALSE(forwarded);
   EXPECT_EQ(Access::sessions(*bridge).find("call-1@192.168.1.20"), session);
   EXPECT_EQ(session->getState(), ovt::Idle);
   EXPECT_TRUE(log.contains(std::string(SendingToLocal) + "SIP/2.0 488 Not Acceptable Here\r\n")) << log.contents();
}

TEST_F(BridgeRouting, OneHopIsTakenFromAPhoneRequestThatCrosses)
{
   auto request = phoneRequest("OPTIONS", "sip:200@10.0.0.5:5080");
   request->header(resip::h_MaxForwards).value() = 1;
   EXPECT_TRUE(bridge->handleLocalRequest(*request));
   // Exactly one Max-Forwards line is left, and it reads 0: the request handed in is edited in
   // place before it crosses.
   EXPECT_EQ(siptest::headerLines(*request, "Max-Forwards"), std::vector<std::string>{"Max-Forwards: 0"});
}

TEST_F(BridgeRouting, OnlyAnInviteOrUpdateOpensACallSession)
{
   struct Case
   {
      const char* method;
      bool opens;
   } const cases[] = {{"BYE", false}, {"ACK", false}, {"CANCEL", false}, {"REFER", false},
                      {"OPTIONS", false}, {"INVITE", true}, {"UPDATE", true}};
   // Every method is forwarded, but only INVITE and UPDATE leave an entry under the call's
   // Call-ID; a fresh bridge per case keeps one method's session from counting for another.
   for (const Case& c : cases)
   {
      bridge = siptest::makeBridge();
      auto request = phoneRequest(c.method, "sip:200@10.0.0.5:5080");
      EXPECT_TRUE(bridge->handleLocalRequest(*request)) << c.method;
      EXPECT_EQ(Access::sessions(*bridge).contains("call-1@192.168.1.20"), c.opens) << c.method;
   }
}

// RFC 3262 §5: a PRACK may answer an offer made in a reliable provisional; its session reads it.
TEST_F(BridgeRouting, APrackPassesItsCallSession)
{
   auto invite = phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
   ASSERT_TRUE(bridge->handleLocalRequest(*invite));
   const auto session = Access::sessions(*bridge).find("call-1@192.168.1.20");
   ASSERT_NE(nullptr, session);
   // With the session in ROffer, the PRACK's SDP is read exactly once as the answer, which brings
   // the session back to Idle.
   session->state = ovt::ROffer;  // as the PBX's offer in a reliable 183 leaves it
   auto prack = phoneRequestWithSdp(
      "PRACK", "v=0\r\no=- 1 1 IN IP4 192.168.1.20\r\ns=-\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n");
   prack->header(resip::h_Vias).front().param(resip::p_branch).reset("prack");
   EXPECT_TRUE(bridge->handleLocalRequest(*prack));
   EXPECT_EQ(ovt::Idle, session->state);
   EXPECT_EQ(1u, log.countStarting("Local SDP processing")) << log.text();
}

TEST_F(BridgeRouting, TunnelRequestsOpenSessionsAsPhoneRequestsDo)
{
   auto invite = pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
   EXPECT_TRUE(bridge->handleTunnelRequest(*invite));
   ASSERT_TRUE(Access::sessions(*bridge).contains("call-1@192.168.1.20"));
   const auto session = Access::sessions(*bridge).find("call-1@192.168.1.20");
   // The later BYE carries the same Call-ID, so findSession returns the session the tunnel INVITE
   // opened.
   auto bye = pbxRequest("BYE", "sip:100@192.168.1.20:5062");
   EXPECT_EQ(bridge->findSession(*bye), session);
}

TEST_F(BridgeRouting, StrayResponseIsForwardedWithAWarningOnlyForInviteOrUpdate)
{
   auto ok = pbxResponse("SIP/2.0 200 OK", "1 INVITE");
   EXPECT_TRUE(bridge->handleTunnelResponse(*ok));
   EXPECT_TRUE(log.contains("Got stray response, no call session found:\n" + wireText(*ok))) << log.contents();

   // The same stray BYE 200 passes from both sides with no warning: the count stays at the one
   // line the INVITE 200 wrote, and no response opens a session.
   auto byeOk = pbxResponse("SIP/2.0 200 OK", "2 BYE");
   EXPECT_TRUE(bridge->handleTunnelResponse(*byeOk));
   EXPECT_TRUE(bridge->handleLocalResponse(*byeOk));
   EXPECT_EQ(log.countStarting("Got stray response, no call session found:"), 1u);
   EXPECT_TRUE(Access::sessions(*bridge).empty());
}

TEST_F(BridgeRouting, StrayResponsesFromEitherSideAreWrittenOnceThenCountedEveryTenSeconds)
{
   // 100 distinct Call-IDs, each answered from both sides, make 200 strays; only the first is
   // written in full.
   for (int copy = 0; copy < 100; ++copy)
   {
      auto ok = pbxResponse("SIP/2.0 200 OK", "1 INVITE", "stray-" + std::to_string(copy));
      EXPECT_TRUE(bridge->handleTunnelResponse(*ok));
      EXPECT_TRUE(bridge->handleLocalResponse(*ok));
   }
   EXPECT_EQ(log.countStarting("Got stray response"), 1u);

   // Moving the clock 11 s on makes the next stray write its full line plus a summary counting the
   // 199 held back (200 minus the one written); the offset goes back to 0 right after, so nothing
   // later runs on the shifted clock.
   resip::ResipClock::setOffsetForTesting(11 * 1000 * 1000);
   auto late = pbxResponse("SIP/2.0 200 OK", "1 INVITE", "stray-late");
   EXPECT_TRUE(bridge->handleTunnelResponse(*late));
   resip::ResipClock::setOffsetForTesting(0);
   EXPECT_EQ(log.countStarting("Got stray response, no call session found:"), 2u);
   EXPECT_EQ(log.count("Got stray response (199 more in the last 11 s)"), 1u) << log.text();
}

// RFC 3261 §16.7 step 3: a response whose only Via is the bridge's answers a request the bridge made
// itself (the BYE or CANCEL that ends a call after a lost tunnel): it ends here.
TEST_F(BridgeRouting, APhoneResponseToTheBridgesOwnRequestStaysOutOfTheTunnel)
{
   for (const char* cseq : {"2 BYE", "1 CANCEL"})
   {
      // The only Via is the bridge's own address and branch, so no hop is left to pass the
      // response back to; both the BYE 200 and the CANCEL 200 stop here and open no session.
      auto ownRequestAnswered = siptest::parseSip(
         {"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-524287-1---own;rport",
          "From: <sip:200@10.0.0.5:5080>;tag=b", "To: <sip:100@192.168.1.20>;tag=a", "Call-ID: call-1@192.168.1.20",
          std::string("CSeq: ") + cseq});
      EXPECT_FALSE(bridge->handleLocalResponse(*ownRequestAnswered)) << cseq;
   }
   EXPECT_TRUE(Access::sessions(*bridge).empty());
}

TEST_F(BridgeRouting, RemoveSessionErasesOnlyThatVerySession)
{
   auto invite = phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
   // findSession opens a session for a new INVITE, which is what puts it in the map before the
   // removals.
   const std::shared_ptr<ovt::CallSession> session = bridge->findSession(*invite);
   ASSERT_TRUE(session);
   session->callId = "call-1@192.168.1.20";

   ovt::CallSession earlierDialog(*bridge, ovt::BridgeTestAccess::media(*bridge));
   earlierDialog.callId = "call-1@192.168.1.20";
   // A different object with the same Call-ID leaves the entry in place, so removal matches the
   // session object and not only its key.
   bridge->removeSession(earlierDialog);
   EXPECT_TRUE(Access::sessions(*bridge).contains("call-1@192.168.1.20"));

   bridge->removeSession(*session);
   EXPECT_TRUE(Access::sessions(*bridge).empty());
   // The removal line is written for both calls, the one that left the entry included; a third
   // removal on the emptied map changes nothing.
   EXPECT_EQ(log.count("Call session ID call-1@192.168.1.20 is removed from map"), 2u) << log.text();
   bridge->removeSession(*session);
   EXPECT_TRUE(Access::sessions(*bridge).empty());
}

TEST_F(BridgeRouting, SendToTunnelRefusesWhileTheTunnelIsDown)
{
   bridge = siptest::makeBridge(false);
   auto request = phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
   // makeBridge(false) gives a bridge whose send is refused: an ERR line with the brief, and no
   // "Sent to tunnel:" line.
   EXPECT_FALSE(bridge->sendToTunnel(*request));
   EXPECT_TRUE(log.has("ERR", "Tunnel is not connected! SIP message is not sent: " + request->brief().str()))
      << log.text();
   EXPECT_EQ(log.countStarting("Sent to tunnel:"), 0u);
}

TEST_F(BridgeRouting, SendToTunnelLogsThePacketsTextAfterTheTag)
{
   auto request = phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
   EXPECT_TRUE(bridge->sendToTunnel(*request));
   // The logged text is the message's wire text alone, without the tag the packet carries ahead of
   // it.
   EXPECT_TRUE(log.contains("Sent to tunnel:\n" + wireText(*request))) << log.contents();
}

TEST_F(BridgeRouting, SendToLocalWithoutAStackOnlyLogs)
{
   auto request = phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
   bridge->sendToLocal(*request);
   EXPECT_TRUE(log.contains(SendingToLocal + wireText(*request))) << log.contents();
}

TEST_F(BridgeRouting, TunnelRequestWithNoHopsLeftIsDroppedWithAWarning)
{
   auto invite = pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
   invite->header(resip::h_MaxForwards).value() = 0;
   // The brief is taken before invite is moved into routeTunnelMessage, after which the pointer
   // must not be read.
   const std::string brief = invite->brief().str();
   bridge->routeTunnelMessage(std::move(invite));
   EXPECT_TRUE(log.has("WARNING", "Tunnel SIP request " + brief + " has no hops left, dropped")) << log.text();
   EXPECT_TRUE(Access::sessions(*bridge).empty());
}

TEST_F(BridgeRouting, TunnelResponseWithoutViaIsDroppedWithAWarning)
{
   auto ok = pbxResponse("SIP/2.0 200 OK", "1 INVITE");
   ok->remove(resip::h_Vias);
   const std::string brief = ok->brief().str();
   bridge->routeTunnelMessage(std::move(ok));
   EXPECT_TRUE(log.has("WARNING", "Tunnel SIP response " + brief + " has no Via, dropped")) << log.text();
   // A response without a Via is dropped before any session lookup, so it is not logged as a
   // stray.
   EXPECT_EQ(log.countStarting("Got stray response"), 0u);
}

// A request without these has no dialog or transaction to belong to; one with a Route that is no
// URI (RFC 3261 §25.1) could make a Request-URI that no reader takes; one whose CSeq names another
// method makes its answers look like another transaction's; one without hops left would loop. Such a request goes nowhere, and a flood of them writes one line per kind, then a count
// every ten seconds.
TEST_F(BridgeRouting, TunnelRequestThatCannotBeRoutedIsDroppedWithABoundedWarning)
{
   struct Case
   {
      // The tail of the expected warning after the brief; spoil edits a fresh PBX INVITE into that
      // flaw.
      const char* flaw;  // the end of the warning, after the brief
      std::function<void(resip::SipMessage&)> spoil;
   };
   const Case cases[] = {
      {"has no From, dropped", [](resip::SipMessage& m) { m.remove(resip::h_From); }},
      {"has no To, dropped", [](resip::SipMessage& m) { m.remove(resip::h_To); }},
      {"has no Call-ID, dropped", [](resip::SipMessage& m) { m.remove(resip::h_CallId); }},
      {"has no CSeq, dropped", [](resip::SipMessage& m) { m.remove(resip::h_CSeq); }},
      {"has no hops left, dropped", [](resip::SipMessage& m) { m.header(resip::h_MaxForwards).value() = 0; }},
      // RFC 3261 §8.1.1.5; the phone's answer would look like a BYE's and end the dialog's session.
      {"has a CSeq of another method, dropped", [](resip::SipMessage& m) { m.header(resip::h_CSeq).method() = resip::BYE; }},
   };
   for (const Case& c : cases)
   {
      for (int copy = 0; copy < 20; ++copy)
      {
         auto invite = pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
         c.spoil(*invite);
         const std::string brief = invite->brief().str();
         bridge->routeTunnelMessage(std::move(invite));
         // Only the first of the 20 copies is checked for its warning; the other 19 of each kind
         // must stay silent.
         if (copy == 0)
         {
            EXPECT_TRUE(log.has("WARNING", "Tunnel SIP request " + brief + " " + c.flaw)) << log.text();
         }
      }
   }
   // One line per kind, six in all, for 120 dropped requests; none of them opened a session or got
   // as far as a "Received SIP message" line.
   EXPECT_EQ(log.countStarting("Tunnel SIP request "), std::size(cases)) << log.text();
   EXPECT_TRUE(Access::sessions(*bridge).empty());
   EXPECT_EQ(log.countStarting("Received SIP message"), 0u);
}

// Route values that are no URI: a blank inside, an angle bracket or quote where none may stand, the
// Contact-only "*", and a bracket that never closes.
const char* const RoutesThatAreNoUri[] = {"Route: a:b c", "Route: x:y>", "Route: <sip:10.0.0.5;lr", "Route: *",
                                          "Route: <sip:10.0.0.5:5080;lr>, \"q\"@x"};

// RFC 3261 §25.1: such a Route would become the Request-URI the bridge forwards. From a phone the
// request is answered 400 and never crosses; from the tunnel it is dropped with a bounded warning.
TEST_F(BridgeRouting, ARequestWithARouteThatIsNoUriIsRefused)
{
   for (const char* route : RoutesThatAreNoUri)
   {
      auto options = phoneRequest("OPTIONS", "sip:200@10.0.0.5:5080", {route});
      EXPECT_FALSE(bridge->handleLocalRequest(*options)) << route;
      EXPECT_TRUE(log.contains(std::string(SendingToLocal) + "SIP/2.0 400 Bad Route\r\n")) << route << log.text();

      auto ack = phoneRequest("ACK", "sip:200@10.0.0.5:5080", {route});
      // The ACK with the same Route is refused too but gets no answer, so the answer count below
      // equals the five routes, one 400 each.
      EXPECT_FALSE(bridge->handleLocalRequest(*ack)) << route;
   }
   EXPECT_EQ(log.countStarting(SendingToLocal), std::size(RoutesThatAreNoUri)) << log.text();

   for (const char* route : RoutesThatAreNoUri)
   {
      for (int copy = 0; copy < 5; ++copy)
      {
         auto invite = pbxRequest("INVITE", "sip:100@192.168.1.20:5062", {route});
         const std::string brief = invite->brief().str();
         bridge->routeTunnelMessage(std::move(invite));
         // route is compared by pointer with the array's first entry, so only the first copy of
         // the first route is checked for the warning.
         if (route == RoutesThatAreNoUri[0] && copy == 0)
         {
            EXPECT_TRUE(log.has("WARNING", "Tunnel SIP request " + brief + " has a Route that is no URI, dropped"))
               << log.text();
         }
      }
   }
   // 25 dropped requests over five different Route values write a single line: they are all one
   // kind of flaw, so they share one bound.
   EXPECT_EQ(log.countStarting("Tunnel SIP request "), 1u) << log.text();
   EXPECT_TRUE(Access::sessions(*bridge).empty());
}

}  // namespace
