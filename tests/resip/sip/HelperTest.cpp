// Responses made from requests, and strict-route handling.
#include <gtest/gtest.h>

#include "MessageText.h"
#include "resip/sip/Helper.h"

namespace
{

using namespace sipmsgtest;
using resip::Data;
using resip::SipMessage;

// The unique_ptr owns makeResponse's result; an empty reason makes the table expect the default
// phrase for the code.
std::unique_ptr<SipMessage> respond(const SipMessage& request, int code, const Data& reason = Data::Empty,
                                    const Data& host = Data::Empty, const Data& warning = Data::Empty)
{
   return std::unique_ptr<SipMessage>(resip::Helper::makeResponse(request, code, reason, host, warning));
}

// An INVITE as the bridge holds it: with a Record-Route, without a To tag.
Data inviteWithRecordRoute()
{
   // Record-Route is appended after Content-Type, since withBody adds only Content-Length and the
   // body; kInviteHead has no To tag.
   return withBody((Data(kInviteHead) + "Record-Route: <sip:TarvokSBC@192.168.1.2:5060;user=proxy>\r\n").c_str(),
                   kPhoneSdp);
}

// One status code and what its response must carry: a copied Record-Route, an added Contact and a
// To tag.
struct ResponseCase
{
   int code;
   const char* reason;
   const char* expectedReason;
   bool recordRoute;
   bool contact;
   bool toTag;
};

// By these rows, Record-Route is copied only for 180, 183 and 200, a Contact is added only for
// 200, every code but 100 gets a To tag, and a given reason replaces the default phrase, as for
// 480 and 491.
const ResponseCase kResponses[] = {
   {100, "", "Trying", false, false, false},
   {180, "", "Ringing", true, false, true},
   {183, "", "Session Progress", true, false, true},
   {200, "", "OK", true, true, true},
   {480, "Tunnel is disconnected", "Tunnel is disconnected", false, false, true},
   {481, "", "Call/Transaction Does Not Exist", false, false, true},
   {491, "SDP negotiation in progress", "SDP negotiation in progress", false, false, true},
   {503, "", "Service Unavailable", false, false, true},
   {504, "", "Server Time-out", false, false, true},
   {603, "", "Decline", false, false, true},
};

// Each response must be non-external, keep the INVITE's transaction id, Call-ID, From tag and CSeq
// method, and carry no body.
TEST(MakeResponse, CopiesTheDialogHeadersAndAddsWhatTheCodeNeeds)
{
   const auto invite = parse(inviteWithRecordRoute(), true);
   ASSERT_TRUE(invite);
   for (const ResponseCase& c : kResponses)
   {
      const auto response = respond(*invite, c.code, c.reason);
      const SipMessage& view = *response;
      EXPECT_TRUE(view.isResponse());
      EXPECT_FALSE(view.isExternal());
      EXPECT_EQ(c.code, view.header(resip::h_StatusLine).statusCode());
      EXPECT_EQ(Data(c.expectedReason), view.header(resip::h_StatusLine).reason()) << c.code;
      EXPECT_EQ(invite->getTransactionId(), view.getTransactionId()) << c.code;
      EXPECT_EQ(invite->header(resip::h_CallId).value(), view.header(resip::h_CallId).value());
      EXPECT_EQ(Data("1928301774"), view.header(resip::h_From).param(resip::p_tag));
      EXPECT_EQ(resip::INVITE, view.header(resip::h_CSeq).method());
      EXPECT_EQ(c.recordRoute, view.exists(resip::h_RecordRoutes)) << c.code;
      EXPECT_EQ(c.contact, view.exists(resip::h_Contacts)) << c.code;
      EXPECT_EQ(c.toTag, view.header(resip::h_To).exists(resip::p_tag)) << c.code;
      if (c.toTag)
      {
         // A generated To tag is 8 characters long.
         EXPECT_EQ(8u, view.header(resip::h_To).param(resip::p_tag).size());
      }
      EXPECT_EQ(nullptr, view.getContents());

      const Data text = encoded(view);
      EXPECT_NE(Data::npos, text.find("\r\nContent-Length: 0\r\n\r\n")) << text;
      // "Content-Length: 0\r\n\r\n" is 21 characters, so found at its first place it must end
      // exactly at text.size().
      EXPECT_EQ(text.size(), text.find("Content-Length: 0\r\n\r\n") + 21) << "Content-Length is last";
   }
}

// The re-INVITE already has a To tag, which the 200 keeps; a 200 to CANCEL gets no Contact, unlike
// the 200 to an INVITE.
TEST(MakeResponse, KeepsAnExistingToTagAndAddsNoContactToCancel)
{
   const auto reinvite = parse(withBody(kReInviteHead, kPbxSdp));
   const auto cancel = parse(withBody(kCancelHead));
   ASSERT_TRUE(reinvite && cancel);
   const auto ok = respond(*reinvite, 200);
   EXPECT_EQ(Data("1928301774"), static_cast<const SipMessage&>(*ok).header(resip::h_To).param(resip::p_tag));
   EXPECT_FALSE(respond(*cancel, 200)->exists(resip::h_Contacts));
}

// The warning is written as code 399, the given host and the quoted text; reading it back gives
// the code and the text without quotes.
TEST(MakeResponse, WarningCarriesCode399HostAndText)
{
   const auto invite = parse(withBody(kInviteHead, kPhoneSdp));
   ASSERT_TRUE(invite);
   const auto response =
      respond(*invite, 503, "Service Unavailable", "sbc-host", "SIP PBX address is not configured here");
   EXPECT_NE(Data::npos,
             encoded(*response).find("Warning: 399 sbc-host \"SIP PBX address is not configured here\"\r\n"));
   const auto again = parse(encoded(*response));
   ASSERT_TRUE(again);
   const resip::WarningCategory& warning = static_cast<const SipMessage&>(*again).header(resip::h_Warnings).front();
   EXPECT_EQ(399, warning.code());
   EXPECT_EQ(Data("SIP PBX address is not configured here"), warning.text());
}

// Parsing accepts a BYE without a Call-ID, but making a response to it throws BaseException.
TEST(MakeResponse, RequestWithoutCallIdThrows)
{
   const auto broken = parse("BYE sip:a@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                             "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCSeq: 1 BYE\r\n\r\n");
   ASSERT_TRUE(broken);
   EXPECT_THROW(respond(*broken, 200), resip::BaseException);
}

// Input Routes and expected outcome of processStrictRoute; `forced` says whether a force target
// must be set.
struct StrictRouteCase
{
   const char* name;
   const char* routes;  // Route header lines
   const char* expectedRequestUri;
   const char* expectedRoutes;  // the Route lines written afterwards
   bool forced;
};

// In the strict row the first Route, lacking ";lr", becomes the Request-URI and the old
// Request-URI is appended as the last Route; a loose first hop or no Route leaves the request as
// it was.
const StrictRouteCase kStrictRoutes[] = {
   {"strict first hop", "Route: <sip:10.0.0.7:5070>\r\nRoute: <sip:10.0.0.8;lr>\r\n", "sip:10.0.0.7:5070",
    "Route: <sip:10.0.0.8;lr>\r\nRoute: <sip:100@192.168.1.20:5062>\r\n", true},
   {"loose first hop", "Route: <sip:10.0.0.7:5070;lr>\r\n", "sip:100@192.168.1.20:5062",
    "Route: <sip:10.0.0.7:5070;lr>\r\n", false},
   {"no route", "", "sip:100@192.168.1.20:5062", "", false},
};

TEST(ProcessStrictRoute, MovesTheRequestUriBehindTheRoutesOnlyForAStrictHop)
{
   for (const StrictRouteCase& c : kStrictRoutes)
   {
      // The head holds only a start line, a Via, the case's Routes and CSeq; parse() accepts it
      // without From, To or Call-ID.
      auto request = parse(withBody((Data("INVITE sip:100@192.168.1.20:5062 SIP/2.0\r\n"
                                          "Via: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK1\r\n") +
                                     c.routes + "CSeq: 1 INVITE\r\n")
                                       .c_str()));
      ASSERT_TRUE(request) << c.name;
      const Data before = encoded(*request);
      resip::Helper::processStrictRoute(*request);
      const Data text = encoded(*request);
      // find() returning 0 means the expected request line starts the text.
      EXPECT_EQ(0u, text.find(Data("INVITE ") + c.expectedRequestUri + " SIP/2.0\r\n")) << c.name << text;
      EXPECT_NE(Data::npos, text.find(c.expectedRoutes)) << c.name << text;
      EXPECT_EQ(c.forced, request->hasForceTarget()) << c.name;
      if (c.forced)
      {
         // The force target is the new Request-URI, the former first Route.
         EXPECT_EQ(request->header(resip::h_RequestLine).uri(), request->getForceTarget());
      }
      else
      {
         // With no strict hop the whole encoding must be unchanged.
         EXPECT_EQ(before, text) << c.name;
      }
   }
}

}  // namespace

namespace
{

// A response with a Route is left alone: no force target, the same encoding, and still no request
// line, so asking for one throws.
TEST(ProcessStrictRoute, LeavesAResponseAlone)
{
   auto response = sipmsgtest::parse(sipmsgtest::withBody("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                                                          "Route: <sip:10.0.0.7>\r\nCSeq: 1 INVITE\r\n"));
   ASSERT_TRUE(response);
   const resip::Data before = sipmsgtest::encoded(*response);
   resip::Helper::processStrictRoute(*response);
   EXPECT_TRUE(response->isResponse());
   EXPECT_FALSE(response->hasForceTarget());
   EXPECT_EQ(before, sipmsgtest::encoded(*response));
   EXPECT_THROW(response->header(resip::h_RequestLine), resip::BaseException);
}

}  // namespace
