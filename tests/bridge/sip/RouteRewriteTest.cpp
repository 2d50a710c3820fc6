// The header rewriting of messages crossing the bridge, each direction on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipText.h"
#include "bridge/sip/BridgeIdentity.h"
#include "bridge/sip/RouteRewrite.h"
#include "readback/SipReadBack.h"
#include "resip/sip/Helper.h"

namespace
{

using siptest::headerLines;
using siptest::pbxRequest;
using siptest::phoneRequest;
using siptest::requestUriText;
using siptest::uriText;
using siptest::wireText;
using Lines = std::vector<std::string>;

// The whole Record-Route line the bridge is expected to add. Tests compare header lines against
// it, and OwnRecordRoute + 14 skips the 14 characters of "Record-Route: " to get the bare value
// that a response pushes.
const char* const OwnRecordRoute = "Record-Route: <sip:TarvokSBC@192.168.1.10:5060;user=proxy;tnlid=sbc.0a1b2c3d>";
// The bridge's Record-Route URI as a phone strict-routes to it.
const char* const OwnUri = "sip:TarvokSBC@192.168.1.10:5060;user=proxy;tnlid=sbc.0a1b2c3d";

ovt::BridgeIdentity identity()
{
   ovt::BridgeIdentity bridge;
   bridge.boundIp = "192.168.1.10";
   bridge.boundPort = 5060;
   bridge.uniqueId = "sbc.0a1b2c3d";
   bridge.pbxSet = true;
   bridge.pbxSipIp = "10.0.0.5";
   bridge.pbxSipPort = 5080;
   return bridge;
}

// One row of the phone-side route table: the Request-URI and Route values going in, then the
// Request-URI and full Route lines expected after unwinding. The name is streamed with each failed
// expectation so the row can be found.
struct RouteCase
{
   const char* name;
   std::string requestUri;
   std::vector<std::string> routeLines;
   std::string expectedRequestUri;
   Lines expectedRoutes;
};

// Appends the values in the given order, so the first string becomes the topmost Route. The tables
// rely on that order when they speak of the first and the last route.
void addRoutes(resip::SipMessage& request, const std::vector<std::string>& routeValues)
{
   for (const std::string& value : routeValues)
   {
      request.header(resip::h_Routes).push_back(resip::NameAddr(resip::Data(value)));
   }
}

// The bridge's own Record-Route URI as the Request-URI means the phone strict-routed to it, so the
// last Route takes its place and leaves. A Route naming the bridge by address leaves only when it
// is on top and on the bridge's port: 5070 is another host. A proxy URI with a foreign tnlid is
// not ours, so that Request-URI stays and only the bridge Route drops.
TEST(PhoneRequestRoutes, LastRouteReplacesABridgeRequestUriAndAFirstBridgeRouteLeaves)
{
   const RouteCase cases[] = {
      {"in-dialog BYE strict-routed to the bridge", OwnUri, {"<sip:200@10.0.0.5:5080;transport=udp;ob>"},
       "sip:200@10.0.0.5:5080;transport=udp;ob", {}},
      {"the LAST route, not the first", OwnUri, {"<sip:a@10.9.9.1;lr>", "<sip:b@10.9.9.2>"}, "sip:b@10.9.9.2",
       {"Route: <sip:a@10.9.9.1;lr>"}},
      {"last taken, then a first naming the bridge leaves", OwnUri, {"<sip:192.168.1.10;lr>", "<sip:b@10.9.9.2>"},
       "sip:b@10.9.9.2", {}},
      {"loose route through the bridge", "sip:200@10.0.0.5:5080", {"<sip:192.168.1.10;lr>", "<sip:x@10.9.9.9;lr>"},
       "sip:200@10.0.0.5:5080", {"Route: <sip:x@10.9.9.9;lr>"}},
      {"bridge on another port is not the bridge", "sip:200@10.0.0.5:5080", {"<sip:192.168.1.10:5070;lr>"},
       "sip:200@10.0.0.5:5080", {"Route: <sip:192.168.1.10:5070;lr>"}},
      {"a route elsewhere stays", "sip:200@10.0.0.5:5080", {"<sip:x@10.9.9.9;lr>"}, "sip:200@10.0.0.5:5080",
       {"Route: <sip:x@10.9.9.9;lr>"}},
      {"number dialled at the bridge, the bridge also as outbound proxy", "sip:200@192.168.1.10",
       {"<sip:192.168.1.10;lr>"}, "sip:200@192.168.1.10", {}},
      {"the bridge's proxy user without this bridge's tnlid is no Record-Route of ours",
       "sip:TarvokSBC@192.168.1.10:5060;user=proxy;tnlid=sbc.ffffffff", {"<sip:192.168.1.10;lr>", "<sip:b@10.9.9.2>"},
       "sip:TarvokSBC@192.168.1.10:5060;user=proxy;tnlid=sbc.ffffffff", {"Route: <sip:b@10.9.9.2>"}},
   };
   for (const RouteCase& c : cases)
   {
      auto request = phoneRequest("BYE", c.requestUri);
      addRoutes(*request, c.routeLines);
      // Only the unwinding runs here. Retargeting to the PBX is a separate step, so a Request-URI
      // still naming the bridge is expected unchanged.
      ovt::unwindPhoneRoutes(*request, identity());
      EXPECT_EQ(requestUriText(*request), c.expectedRequestUri) << c.name;
      EXPECT_EQ(headerLines(*request, "Route"), c.expectedRoutes) << c.name;
   }
}

TEST(PhoneRequestRoutes, ThePhonesDialledTargetReachesThePbxWhateverTheMethod)
{
   struct Case
   {
      const char* method;
      std::string requestUri;
      std::vector<std::string> routeLines;
      const char* expectedRequestUri;
   } const cases[] = {
      {"INVITE", "sip:200@192.168.1.10", {"<sip:192.168.1.10;lr>"}, "sip:200@10.0.0.5:5080"},
      {"REGISTER", "sip:192.168.1.10", {"<sip:192.168.1.10;lr>"}, "sip:10.0.0.5:5080"},
      {"MESSAGE", "sip:200@192.168.1.10", {"<sip:192.168.1.10;lr>"}, "sip:200@10.0.0.5:5080"},
      {"SUBSCRIBE", "sip:200@192.168.1.10:5060", {"<sip:192.168.1.10:5060;lr>"}, "sip:200@10.0.0.5:5080"},
      // In dialog, strict-routed through the bridge's Record-Route: the last Route is the target.
      {"BYE", OwnUri, {"<sip:200@10.0.0.5:5080;transport=udp>"}, "sip:200@10.0.0.5:5080;transport=udp"},
   };
   for (const Case& c : cases)
   {
      auto request = phoneRequest(c.method, c.requestUri);
      addRoutes(*request, c.routeLines);
      ovt::unwindPhoneRoutes(*request, identity());
      // Runs after unwindPhoneRoutes, so it rewrites the Request-URI the routes left behind, not
      // the one the phone sent.
      ovt::retargetToPbx(*request, identity());
      EXPECT_EQ(requestUriText(*request), c.expectedRequestUri) << c.method << " " << c.requestUri;
      EXPECT_FALSE(request->exists(resip::h_Routes)) << c.method << " " << c.requestUri;
   }
}

// With no Route there is nothing to pop, even though the Request-URI names the bridge. Pointing it
// at the PBX is left to retargetToPbx.
TEST(PhoneRequestRoutes, WithoutRouteABridgeRequestUriIsLeftForRetargeting)
{
   auto request = phoneRequest("INVITE", "sip:100@192.168.1.10");
   ovt::unwindPhoneRoutes(*request, identity());
   EXPECT_EQ(requestUriText(*request), "sip:100@192.168.1.10");
}

// Request-URI and To move to the PBX. The bridge's Record-Route goes above the one the phone's
// request already carried. takeOneHop lowers Max-Forwards by one, to 69. Via, From and Contact are
// expected to be left as they were.
TEST(PhoneRequestRetarget, InviteToTheBridgeIsPointedAtThePbxWithTheRecordRouteOnTop)
{
   auto request = phoneRequest("INVITE", "sip:100@192.168.1.10",
                               {"Record-Route: <sip:proxy.example;lr>", "Contact: <sip:100@192.168.1.20:5062>"});
   // Snapshots taken before any rewriting, so the later comparisons show these headers were not
   // touched.
   const Lines viasBefore = headerLines(*request, "Via");
   const Lines fromBefore = headerLines(*request, "From");
   ovt::retargetToPbx(*request, identity());
   ovt::takeOneHop(*request);

   EXPECT_EQ(requestUriText(*request), "sip:100@10.0.0.5:5080");
   EXPECT_EQ(headerLines(*request, "To"), Lines{"To: <sip:100@10.0.0.5:5080>"});
   EXPECT_EQ(headerLines(*request, "Record-Route"), (Lines{OwnRecordRoute, "Record-Route: <sip:proxy.example;lr>"}));
   EXPECT_EQ(headerLines(*request, "Max-Forwards"), Lines{"Max-Forwards: 69"});
   EXPECT_EQ(headerLines(*request, "Via"), viasBefore);
   EXPECT_EQ(headerLines(*request, "From"), fromBefore);
   EXPECT_EQ(headerLines(*request, "Contact"), Lines{"Contact: <sip:100@192.168.1.20:5062>"});
}

// A From whose host is the bridge is pointed at the PBX's host and port, and its tag t1 is kept. A
// Request-URI already at the PBX is expected back unchanged.
TEST(PhoneRequestRetarget, FromNamingTheBridgeIsPointedAtThePbxToo)
{
   auto request = phoneRequest("INVITE", "sip:100@10.0.0.5:5080");
   request->header(resip::h_From) = resip::NameAddr(resip::Data("<sip:100@192.168.1.10>;tag=t1"));
   ovt::retargetToPbx(*request, identity());
   EXPECT_EQ(headerLines(*request, "From"), Lines{"From: <sip:100@10.0.0.5:5080>;tag=t1"});
   EXPECT_EQ(requestUriText(*request), "sip:100@10.0.0.5:5080");
}

TEST(PhoneRequestRetarget, PbxPortDecidesWhetherTheRequestUriIsRewrittenAndWithWhichPort)
{
   struct Case
   {
      std::uint16_t pbxPort;
      const char* requestUri;
      const char* expected;
   } const cases[] = {
      {0, "sip:200@10.0.0.5", "sip:200@10.0.0.5"},
      {0, "sip:200@192.168.1.10", "sip:200@10.0.0.5"},
      {5060, "sip:200@10.0.0.5", "sip:200@10.0.0.5"},
      {5060, "sip:200@10.9.9.9:7000;user=phone", "sip:200@10.0.0.5:5060;user=phone"},
      {5080, "sip:200@10.0.0.5", "sip:200@10.0.0.5:5080"},
   };
   for (const Case& c : cases)
   {
      // A fresh copy per row, so only the PBX port differs between rows.
      ovt::BridgeIdentity bridge = identity();
      bridge.pbxSipPort = c.pbxPort;
      auto request = phoneRequest("INVITE", c.requestUri);
      ovt::retargetToPbx(*request, bridge);
      EXPECT_EQ(requestUriText(*request), c.expected) << c.requestUri << " with PBX port " << c.pbxPort;
   }
}

// A Refer-To naming the bridge is pointed at the PBX, keeping its user 300. A Refer-To naming any
// other host is left as it is.
TEST(PhoneRequestRetarget, ReferToNamingTheBridgeIsPointedAtThePbxAndAnyOtherStays)
{
   auto toBridge = phoneRequest("REFER", "sip:200@10.0.0.5:5080", {"Refer-To: <sip:300@192.168.1.10>"});
   ovt::retargetToPbx(*toBridge, identity());
   EXPECT_EQ(headerLines(*toBridge, "Refer-To"), Lines{"Refer-To: <sip:300@10.0.0.5:5080>"});

   auto elsewhere = phoneRequest("REFER", "sip:200@10.0.0.5:5080", {"Refer-To: <sip:300@10.9.9.9>"});
   ovt::retargetToPbx(*elsewhere, identity());
   EXPECT_EQ(headerLines(*elsewhere, "Refer-To"), Lines{"Refer-To: <sip:300@10.9.9.9>"});

   // Only a REFER's Refer-To is a target to retarget.
   auto notRefer = phoneRequest("MESSAGE", "sip:200@10.0.0.5:5080", {"Refer-To: <sip:300@192.168.1.10>"});
   ovt::retargetToPbx(*notRefer, identity());
   EXPECT_EQ(headerLines(*notRefer, "Refer-To"), Lines{"Refer-To: <sip:300@192.168.1.10>"});
}

// hopsExhausted is true only at 0. takeOneHop turns 70 into 69 and 1 into 0, keeps 0 at 0 rather
// than wrapping the unsigned count, and creates no header when the request had none.
TEST(MaxForwards, OneHopIsTakenNoneIsAddedAndZeroIsNeverWrapped)
{
   struct Case
   {
      const char* line;
      bool exhausted;
      Lines after;
   } const cases[] = {
      {"Max-Forwards: 70", false, {"Max-Forwards: 69"}},
      {"Max-Forwards: 1", false, {"Max-Forwards: 0"}},
      {"Max-Forwards: 0", true, {"Max-Forwards: 0"}},
      {nullptr, false, {}},
   };
   for (const Case& c : cases)
   {
      auto request = phoneRequest("OPTIONS", "sip:200@10.0.0.5:5080");
      // Removing the helper's own Max-Forwards lets each row start from exactly its value, or from
      // no header in the nullptr row.
      request->remove(resip::h_MaxForwards);
      if (c.line)
      {
         // c.line + 14 skips the 14 characters of "Max-Forwards: ", leaving the digits, for
         // example "70". They are converted and set as the header's value.
         request->header(resip::h_MaxForwards).value() = resip::Data(c.line + 14).convertUnsignedLong();
      }
      EXPECT_EQ(ovt::hopsExhausted(*request), c.exhausted) << (c.line ? c.line : "none");
      ovt::takeOneHop(*request);
      EXPECT_EQ(headerLines(*request, "Max-Forwards"), c.after) << (c.line ? c.line : "none");
   }
}

// The bridge's Record-Route is removed from a response only when it is the first entry. The same
// entry below another one stays, and an empty list stays empty. The Via list is compared before
// and after to show it is untouched.
TEST(PhoneResponse, OnlyAFirstRecordRouteNamingTheBridgeLeavesAndViasStay)
{
   struct Case
   {
      Lines recordRoutes;
      Lines expected;
   } const cases[] = {
      {{OwnRecordRoute + 14, "<sip:proxy.example;lr>"}, {"Record-Route: <sip:proxy.example;lr>"}},
      {{"<sip:proxy.example;lr>", OwnRecordRoute + 14},
       {"Record-Route: <sip:proxy.example;lr>", OwnRecordRoute}},
      {{}, {}},
   };
   for (const Case& c : cases)
   {
      auto response = siptest::parseSip({"SIP/2.0 200 OK",
                                         "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK-524287-2---abc;rport",
                                         "Via: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-1---abc",
                                         "From: <sip:200@10.0.0.5:5080>;tag=a", "To: <sip:100@192.168.1.20>;tag=b",
                                         "Call-ID: c1", "CSeq: 1 INVITE"});
      for (const std::string& value : c.recordRoutes)
      {
         response->header(resip::h_RecordRoutes).push_back(resip::NameAddr(resip::Data(value)));
      }
      const Lines vias = headerLines(*response, "Via");
      ovt::dropOwnRecordRoute(*response, identity());
      EXPECT_EQ(headerLines(*response, "Record-Route"), c.expected);
      EXPECT_EQ(headerLines(*response, "Via"), vias);
   }
}

// Like RouteCase, plus the URI expected as the request's force target once the target is settled.
struct TunnelRouteCase
{
   const char* name;
   std::string requestUri;
   std::vector<std::string> routeLines;
   std::string expectedRequestUri;
   Lines expectedRoutes;
   std::string expectedTarget;
};

// A top Route naming the bridge leaves. A remaining strict Route (no lr) is followed by swapping
// it with the Request-URI, which moves to the bottom Route. A Request-URI naming the bridge's
// address takes the first Route, lr included; the bridge's Record-Route URI takes the last. In
// every row the force target equals the final Request-URI.
TEST(TunnelRequestRoutes, BridgeRouteLeavesStrictRoutesAreFollowedAndTheTargetIsForcedLast)
{
   const TunnelRouteCase cases[] = {
      {"only route names the bridge", "sip:100@192.168.1.20:5062", {"<sip:192.168.1.10;lr>"},
       "sip:100@192.168.1.20:5062", {}, "sip:100@192.168.1.20:5062"},
      {"only route names the bridge, strict", "sip:100@192.168.1.20:5062", {"<" + std::string(OwnUri) + ">"},
       "sip:100@192.168.1.20:5062", {}, "sip:100@192.168.1.20:5062"},
      {"bridge then loose route", "sip:100@192.168.1.20:5062", {"<sip:192.168.1.10;lr>", "<sip:x@10.9.9.9;lr>"},
       "sip:100@192.168.1.20:5062", {"Route: <sip:x@10.9.9.9;lr>"}, "sip:100@192.168.1.20:5062"},
      {"strict route elsewhere", "sip:100@192.168.1.20:5062", {"<sip:x@10.9.9.9>"}, "sip:x@10.9.9.9",
       {"Route: <sip:100@192.168.1.20:5062>"}, "sip:x@10.9.9.9"},
      {"bridge then strict route", "sip:100@192.168.1.20:5062", {"<sip:192.168.1.10>", "<sip:x@10.9.9.9>"},
       "sip:x@10.9.9.9", {"Route: <sip:100@192.168.1.20:5062>"}, "sip:x@10.9.9.9"},
      {"Request-URI names the bridge: the FIRST route takes its place", "sip:100@192.168.1.10",
       {"<sip:100@192.168.1.20:5062;lr>", "<sip:x@10.9.9.9;lr>"}, "sip:100@192.168.1.20:5062;lr",
       {"Route: <sip:x@10.9.9.9;lr>"}, "sip:100@192.168.1.20:5062;lr"},
      {"no route", "sip:100@192.168.1.20:5062", {}, "sip:100@192.168.1.20:5062", {}, "sip:100@192.168.1.20:5062"},
      {"strict-routed to the bridge: the LAST route is the target and nothing naming the bridge is left", OwnUri,
       {"<sip:x@10.9.9.9;lr>", "<sip:100@192.168.1.20:5062>"}, "sip:100@192.168.1.20:5062",
       {"Route: <sip:x@10.9.9.9;lr>"}, "sip:100@192.168.1.20:5062"},
      {"strict-routed to the bridge with the phone's contact alone", OwnUri, {"<sip:100@192.168.1.20:5062>"},
       "sip:100@192.168.1.20:5062", {}, "sip:100@192.168.1.20:5062"},
      {"strict-routed to the bridge's address: the route is followed, not pushed back behind the bridge",
       "sip:TarvokSBC@192.168.1.10", {"<sip:100@192.168.1.20:5062>"}, "sip:100@192.168.1.20:5062", {},
       "sip:100@192.168.1.20:5062"},
   };
   for (const TunnelRouteCase& c : cases)
   {
      auto request = pbxRequest("INVITE", c.requestUri);
      addRoutes(*request, c.routeLines);
      ovt::unwindTunnelRoutes(*request, identity());
      ovt::settleTunnelTarget(*request, identity());
      EXPECT_EQ(requestUriText(*request), c.expectedRequestUri) << c.name;
      EXPECT_EQ(headerLines(*request, "Route"), c.expectedRoutes) << c.name;
      // Every row expects a force target, including the rows left with no Route.
      ASSERT_TRUE(request->hasForceTarget()) << c.name;
      EXPECT_EQ(uriText(request->getForceTarget()), c.expectedTarget) << c.name;
      // Expecting no Route lines also means the Route header must be gone, not kept as an empty
      // list.
      if (c.expectedRoutes.empty())
      {
         EXPECT_FALSE(request->exists(resip::h_Routes)) << c.name;
      }
   }
}

TEST(TunnelRequestVia, NewTopViaCarriesTheTunnelsTransactionIdWithTheNextSequence)
{
   struct Case
   {
      const char* via;
      const char* transactionId;
   } const cases[] = {
      {"SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-1---0123456789abcdef", "0123456789abcdef"},
      {"SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bKpbx77", "pbx77"},
   };
   for (const Case& c : cases)
   {
      auto request = pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
      request->header(resip::h_Vias).front() = resip::Via(resip::Data(c.via));
      ovt::pushBridgeVia(*request, identity());

      const Lines vias = headerLines(*request, "Via");
      ASSERT_EQ(vias.size(), 2u) << c.via;
      EXPECT_EQ(vias[0], std::string("Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK-524287-2---") +
                            c.transactionId + ";rport");
      EXPECT_EQ(vias[1], std::string("Via: ") + c.via);
      EXPECT_EQ(request->getTransactionId(), resip::Data(c.transactionId));
   }
}

// With no Via, or a Via without a branch, there is no id to carry. The id the library generated,
// 16 characters long, stays, and the new branch's prefix ends in -1--- rather than -2---.
TEST(TunnelRequestVia, WithoutAViaOrABranchToCarryTheLibrarysFreshOneStands)
{
   auto withoutVia = pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
   withoutVia->remove(resip::h_Vias);
   ovt::pushBridgeVia(*withoutVia, identity());
   ASSERT_EQ(headerLines(*withoutVia, "Via").size(), 1u);
   EXPECT_EQ(withoutVia->getTransactionId().size(), 16u);

   auto withoutBranch = pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
   withoutBranch->header(resip::h_Vias).front() = resip::Via(resip::Data("SIP/2.0/UDP 10.0.0.5:5080"));
   ovt::pushBridgeVia(*withoutBranch, identity());
   const Lines vias = headerLines(*withoutBranch, "Via");
   ASSERT_EQ(vias.size(), 2u);
   EXPECT_EQ(vias[0].find("Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK-524287-1---"), 0u) << vias[0];
   EXPECT_EQ(vias[1], "Via: SIP/2.0/UDP 10.0.0.5:5080");
}

// An answer made from the request before the stack sends it (the stack's own 408 or 503, a call
// session's 491) carries this Via into the tunnel: it must read, with the library and with oSIP.
// Only while the bridge's address is unknown is the sent-by left to the stack.
TEST(TunnelRequestVia, ItsSentByIsTheBridgesAddressOnceKnown)
{
   // A real address, the wildcard and an empty one. Only the real address is expected as the
   // sent-by of the 491 built from the request, and only that answer must read back with no fault.
   // For the other two the sent-by is empty, as "SIP/2.0/ ;branch=" shows.
   for (const char* boundIp : {"192.168.1.10", "0.0.0.0", ""})
   {
      ovt::BridgeIdentity bridge = identity();
      bridge.boundIp = boundIp;
      auto request = pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
      ovt::pushBridgeVia(*request, bridge);
      // A response carries the request's Vias, so the answer shows the Via that pushBridgeVia put
      // on top.
      const std::unique_ptr<resip::SipMessage> answer(resip::Helper::makeResponse(*request, 491));
      const std::string text = wireText(*answer);
      if (std::string(boundIp) == "192.168.1.10")
      {
         EXPECT_EQ(headerLines(*answer, "Via")[0].find("Via: SIP/2.0/UDP 192.168.1.10:5060;branch="), 0u) << text;
         EXPECT_EQ(readback::anyFault(text), "");
      }
      else
      {
         EXPECT_EQ(headerLines(*answer, "Via")[0].find("Via: SIP/2.0/ ;branch="), 0u) << boundIp << "\n" << text;
      }
   }
}

// The phone's route set must reach the bridge first, whatever the PBX side recorded before it.
TEST(TunnelRequestRecordRoute, TheBridgesEntryGoesOnTopOfThePbxSidesEntries)
{
   auto request = pbxRequest("INVITE", "sip:100@192.168.1.20:5062",
                             {"Record-Route: <sip:pbx.example;lr>", "Record-Route: <sip:edge.example;lr>"});
   // The bridge's entry is expected above both PBX-side entries, which keep their order below it.
   ovt::putRecordRouteOnTop(*request, identity());
   EXPECT_EQ(headerLines(*request, "Record-Route"),
             (Lines{OwnRecordRoute, "Record-Route: <sip:pbx.example;lr>", "Record-Route: <sip:edge.example;lr>"}));
}

// Each call removes only the top Via and returns true. Once the list is empty it returns false and
// changes nothing.
TEST(TunnelResponseVia, ExactlyTheTopViaLeavesAndNoneCannotBeTaken)
{
   auto response = siptest::parseSip({"SIP/2.0 180 Ringing",
                                      "Via: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-1---pbx",
                                      "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bKphone1;rport",
                                      "From: <sip:100@192.168.1.20>;tag=a", "To: <sip:200@10.0.0.5:5080>;tag=b",
                                      "Call-ID: c1", "CSeq: 1 INVITE"});
   EXPECT_TRUE(ovt::popTunnelVia(*response));
   EXPECT_EQ(headerLines(*response, "Via"), Lines{"Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bKphone1;rport"});
   EXPECT_TRUE(ovt::popTunnelVia(*response));
   EXPECT_FALSE(ovt::popTunnelVia(*response));
   EXPECT_TRUE(headerLines(*response, "Via").empty());
}

}  // namespace
