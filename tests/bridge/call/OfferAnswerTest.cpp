// The call session's transaction checks and offer/answer tables: every request and response row for
// both sides, the TID rules, the tunnel's CANCEL rules, removal from the bridge's map, the tags and
// the session counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "BridgeTestAccess.h"
#include "CallTestSupport.h"
#include "resip/sip/NameAddr.h"

namespace
{

using calltest::Body;
using calltest::message;
using calltest::Origin;
using calltest::Sip;
using ovt::OfferAnswerState;
using ovt::Idle;
using ovt::LAnswer;
using ovt::LOffer;
using ovt::LReq;
using ovt::RAnswer;
using ovt::ROffer;
using ovt::RReq;
using ovt::Terminated;

// Renders a state through ovt::stateName into a string, so the tables below compare state names
// and a failing row prints names rather than numbers.
std::string nameOf(OfferAnswerState state)
{
   std::ostringstream stream;
   ovt::stateName(stream, state);
   return stream.str();
}

// Used only in failure descriptions; any body other than None or Sdp reads as "text".
std::string bodyName(Body body) { return body == Body::None ? "none" : body == Body::Sdp ? "SDP" : "text"; }

// The members used below (session, log, request, response, freshSession, inMap) come from
// calltest::DialogFixture; the helpers here only set up pending transactions and slice and count
// log lines.
class OfferAnswerTest : public ::testing::Test, public calltest::DialogFixture
{
 protected:
   // The requester's pending request: transaction "tid-1", of this method.
   void pendingRequest(Origin requester, const char* method)
   {
      (requester == Origin::Phone ? session->localTid : session->remoteTid) = "tid-1";
      (requester == Origin::Phone ? session->localMethod : session->remoteMethod) =
         resip::getMethodType(std::string_view(method));
   }
   // Returns the log messages written since `mark`, a size taken earlier. The mark is clamped to
   // the current size: with mark 5 and 3 messages the start is 3, so the result is empty rather
   // than an iterator past the end.
   std::vector<std::string> linesSince(std::size_t mark) const
   {
      const std::vector<std::string> all = log.messages();
      return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
   }
   // Counts SDP runs on both sides together, so a row that expects one run fails if the other
   // side's SDP was processed too.
   static std::size_t sdpRuns(const std::vector<std::string>& lines)
   {
      return countStarting(lines, "Local SDP processing") + countStarting(lines, "Remote SDP processing");
   }
   // Prefix match: compare(0, prefix.size(), prefix) is 0 only when the line begins with the whole
   // prefix; a shorter line compares unequal and adds nothing.
   static std::size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix)
   {
      std::size_t count = 0;
      for (const std::string& line : lines)
      {
         count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
      }
      return count;
   }
};

// Casts 0 to 7 and expects the names in the enum's declared order, so reordering OfferAnswerState
// fails this test; 8 and -1 lie outside the enum and must both print "?unknown?".
TEST(OfferAnswerStateName, NamesEveryStateAndMarksOthersUnknown)
{
   const char* const names[] = {"Idle", "LReq", "LOffer", "LAnswer", "RReq", "ROffer", "RAnswer", "Terminated"};
   for (int value = 0; value < 8; ++value)
   {
      EXPECT_EQ(names[value], nameOf(static_cast<OfferAnswerState>(value)));
   }
   EXPECT_EQ("?unknown?", nameOf(static_cast<OfferAnswerState>(8)));
   EXPECT_EQ("?unknown?", nameOf(static_cast<OfferAnswerState>(-1)));
}

// ---- Requests --------------------------------------------------------------------------------

using calltest::P;
using calltest::T;

// One request case: `origin` sends `method` with `body` while the session is in `before`;
// `forwarded` is what request() must return and `after` the state it must leave.
struct RequestRow
{
   Origin origin;
   const char* method;
   Body body;
   OfferAnswerState before;
   bool forwarded;
   OfferAnswerState after;
   // The state in which the SDP is processed; "": not processed.
   const char* processedIn;
   // The state that the mismatch line names as expected; "": no such line.
   const char* expected;
};

// Worked reading: the phone's SDP INVITE in ROffer collides with the tunnel's open offer, so it is
// not forwarded, the state stays ROffer, and the mismatch line names Idle as expected. A non-SDP
// body (Body::Other) still moves Idle to LOffer but runs no SDP processing, and a bodyless UPDATE
// in ROffer crosses without changing the state.
const RequestRow kRequestRows[] = {
   // The phone's requests.
   {P, "INVITE", Body::Sdp, Idle, true, LOffer, "LOffer", ""},
   {P, "UPDATE", Body::Sdp, Idle, true, LOffer, "LOffer", ""},
   {P, "INVITE", Body::Other, Idle, true, LOffer, "", ""},
   {P, "INVITE", Body::Sdp, ROffer, false, ROffer, "", "Idle"},
   {P, "UPDATE", Body::Sdp, LAnswer, false, LAnswer, "", "Idle"},
   {P, "INVITE", Body::None, Idle, true, LReq, "", ""},
   {P, "INVITE", Body::None, RAnswer, false, RAnswer, "", "Idle"},
   {P, "INVITE", Body::None, Terminated, false, Terminated, "", "Idle"},
   {P, "UPDATE", Body::None, ROffer, true, ROffer, "", ""},
   {P, "ACK", Body::Sdp, ROffer, true, Idle, "LAnswer", ""},
   {P, "ACK", Body::Other, ROffer, true, Idle, "", ""},
   {P, "ACK", Body::Sdp, LOffer, false, LOffer, "", "ROffer"},
   {P, "ACK", Body::None, RAnswer, true, Idle, "", ""},
   {P, "ACK", Body::None, Idle, false, Idle, "", "RAnswer"},
   {P, "BYE", Body::None, RAnswer, true, Terminated, "", ""},
   {P, "CANCEL", Body::None, LOffer, true, Terminated, "", ""},
   // The tunnel's requests; its ACKs in another state are dropped without a line.
   {T, "INVITE", Body::Sdp, Idle, true, ROffer, "ROffer", ""},
   {T, "UPDATE", Body::Sdp, Idle, true, ROffer, "ROffer", ""},
   {T, "INVITE", Body::Sdp, LOffer, false, LOffer, "", "Idle"},
   {T, "UPDATE", Body::Sdp, Terminated, false, Terminated, "", "Idle"},
   {T, "INVITE", Body::None, Idle, true, RReq, "", ""},
   {T, "INVITE", Body::None, LReq, false, LReq, "", "Idle"},
   {T, "UPDATE", Body::None, LOffer, true, LOffer, "", ""},
   {T, "ACK", Body::Sdp, LOffer, true, Idle, "RAnswer", ""},
   {T, "ACK", Body::Other, LOffer, true, Idle, "", ""},
   {T, "ACK", Body::Sdp, ROffer, false, ROffer, "", ""},
   {T, "ACK", Body::None, LAnswer, true, Idle, "", ""},
   {T, "ACK", Body::None, Idle, false, Idle, "", ""},
   {T, "BYE", Body::None, LAnswer, true, Terminated, "", ""},
   {T, "CANCEL", Body::None, RReq, true, Terminated, "", ""},
};

// The 491 toward the phone shows up as the line logged when it goes to the local SIP stack.
const char kRefusedToPhone[] = "Sending SIP message to local SIP stack: SIP/2.0 491 SDP negotiation in progress";
// The 491 toward the tunnel shows up as this not-sent line, because the fixture's tunnel is not
// connected.
const char kRefusedToTunnel[] = "Tunnel is not connected! SIP message is not sent: SipResp: 491 ";

// The SDP processing line of the side whose SDP it is, in the given state.
std::string processingLine(Origin sdpFrom, const std::string& state)
{
   // Example: (P, "LOffer") gives "Local SDP processing for session call-1, state=LOffer"; the
   // tunnel's SDP uses "Remote".
   return std::string(sdpFrom == P ? "Local" : "Remote") + " SDP processing for session call-1, state=" + state;
}

// Each row starts on a fresh session with the state forced to `before`; the log mark is taken just
// before the request, so only the lines this request wrote are counted.
TEST_F(OfferAnswerTest, RequestsFollowTheTableOfTheirSide)
{
   for (const RequestRow& row : kRequestRows)
   {
      freshSession();
      session->state = row.before;
      const std::size_t mark = log.messages().size();
      const bool forwarded = request(row.origin, calltest::request(row.method, row.body));
      const std::vector<std::string> lines = linesSince(mark);

      const std::string method = row.method;
      const std::string expected = row.expected;
      // Streamed after every expectation so a failure names its row, for example "phone INVITE
      // with body SDP in ROffer".
      const std::string what = std::string(row.origin == P ? "phone " : "tunnel ") + method + " with body " +
                               bodyName(row.body) + " in " + nameOf(row.before);
      EXPECT_EQ(row.forwarded, forwarded) << what;
      EXPECT_EQ(nameOf(row.after), nameOf(session->state)) << what;

      // A non-empty processedIn means exactly one SDP run, and it must be in that state; an empty
      // one means no run at all.
      EXPECT_EQ(*row.processedIn != '\0' ? 1u : 0u, sdpRuns(lines)) << what;
      if (*row.processedIn != '\0')
      {
         EXPECT_EQ(1u, countStarting(lines, processingLine(row.origin, row.processedIn))) << what << "\n" << log.text();
      }
      // The mismatch line appears exactly when the row names an expected state, reading for
      // example "Current Offer/Answer state is ROffer; expected - Idle".
      EXPECT_EQ(expected.empty() ? 0u : 1u, countStarting(lines, "Current Offer/Answer state is ")) << what;
      if (!expected.empty())
      {
         // Built from the row's starting state, not the state after, so it shows what the session
         // saw when the request came in.
         const std::string mismatch =
            "Current Offer/Answer state is " + nameOf(row.before) + "; expected - " + expected;
         EXPECT_EQ(1u, countStarting(lines, mismatch)) << what << "\n" << log.text();
      }
      // A colliding offer is refused with 491 toward its sender and nowhere else.
      const bool refused = expected == "Idle";
      EXPECT_EQ(refused && row.origin == P ? 1u : 0u, countStarting(lines, kRefusedToPhone)) << what;
      EXPECT_EQ(refused && row.origin == T ? 1u : 0u, countStarting(lines, kRefusedToTunnel)) << what;
      // An ACK whose body is not SDP goes on with an ERR line.
      const bool foreignAck = method == "ACK" && row.body == Body::Other && forwarded;
      const char* foreignLine =
         row.origin == P ? "Got ACK with non-SDP contents:" : "Got ACK with non-SDP content, ignored:";
      EXPECT_EQ(foreignAck ? 1u : 0u, countStarting(lines, foreignLine)) << what;
      // Only an accepted INVITE is kept, and an ACK clears its side's transaction; a request refused
      // with 491 leaves the side's pending transaction (here: none) as it was.
      EXPECT_EQ(method == "INVITE" && forwarded, session->lastInvite != nullptr) << what;
      // A forwarded non-ACK request leaves its side's tid at "tid-1", the fixture's default. An
      // ACK or a 491 refusal leaves it empty, because the fresh session had no pending transaction
      // to keep.
      const resip::Data& tid = row.origin == P ? session->localTid : session->remoteTid;
      EXPECT_EQ(method == "ACK" || refused ? "" : "tid-1", std::string(tid.c_str())) << what;
   }
}

// ---- Responses --------------------------------------------------------------------------------

struct ResponseRow
{
   // Mirrors RequestRow for responses; `responder` answers a request that the other side left
   // pending.
   Origin responder;
   const char* method;
   int status;
   Body body;
   OfferAnswerState before;
   // `answered` before the response arrives; answeredAfter is the value it must have afterwards.
   bool answeredBefore;
   bool forwarded;  // false: ignored with a warning
   OfferAnswerState after;
   bool answeredAfter;
   // The state in which the SDP is processed; "": not processed.
   const char* processedIn;
};

// Worked reading: the phone's SDP 200 in RReq (the tunnel's INVITE came without a body) is an
// offer, so the state becomes LOffer. A tunnel SDP 200 in Idle on an answered call is ignored with
// a warning. An UPDATE's 2xx ends the exchange and returns the state to Idle.
const ResponseRow kResponseRows[] = {
   // The phone answers the tunnel's requests.
   {P, "INVITE", 200, Body::Sdp, ROffer, false, true, LAnswer, true, "LAnswer"},
   {P, "INVITE", 183, Body::Sdp, ROffer, false, true, LAnswer, false, "LAnswer"},
   {P, "INVITE", 200, Body::Sdp, RReq, false, true, LOffer, true, "LOffer"},
   {P, "INVITE", 200, Body::Sdp, ROffer, true, true, LAnswer, true, "LAnswer"},
   {P, "INVITE", 200, Body::Sdp, Idle, true, false, Idle, true, ""},
   {P, "INVITE", 183, Body::Sdp, LOffer, false, true, LOffer, false, ""},
   {P, "INVITE", 200, Body::Sdp, LAnswer, false, true, LAnswer, true, "LAnswer"},
   {P, "INVITE", 200, Body::Sdp, RAnswer, false, false, RAnswer, false, ""},
   {P, "INVITE", 180, Body::Sdp, Terminated, false, false, Terminated, false, ""},
   {P, "INVITE", 180, Body::None, ROffer, false, true, ROffer, false, ""},
   {P, "INVITE", 100, Body::Sdp, Idle, false, true, Idle, false, ""},
   // No ACK follows an UPDATE: its 2xx answer ends the exchange.
   {P, "UPDATE", 200, Body::Sdp, ROffer, true, true, Idle, true, "LAnswer"},
   // The tunnel answers the phone's requests; its early answers are processed too.
   {T, "INVITE", 200, Body::Sdp, LOffer, false, true, RAnswer, true, "RAnswer"},
   {T, "INVITE", 183, Body::Sdp, LOffer, false, true, RAnswer, false, "RAnswer"},
   {T, "INVITE", 200, Body::Sdp, LReq, false, true, ROffer, true, "ROffer"},
   {T, "INVITE", 200, Body::Sdp, RAnswer, false, true, RAnswer, true, "RAnswer"},
   {T, "INVITE", 183, Body::Sdp, ROffer, false, true, ROffer, false, "ROffer"},
   {T, "INVITE", 200, Body::Sdp, Idle, true, false, Idle, true, ""},
   {T, "INVITE", 200, Body::Sdp, LAnswer, false, false, LAnswer, false, ""},
   {T, "INVITE", 183, Body::Sdp, RReq, false, false, RReq, false, ""},
   // A 2xx to the INVITE answers the call also without a body (the answer came in a reliable 18x).
   {T, "INVITE", 200, Body::None, LOffer, false, true, LOffer, true, ""},
   {P, "INVITE", 200, Body::None, ROffer, false, true, ROffer, true, ""},
   {T, "UPDATE", 200, Body::None, LOffer, false, true, LOffer, false, ""},
   {T, "UPDATE", 200, Body::Sdp, LOffer, true, true, Idle, true, "RAnswer"},
   {T, "UPDATE", 200, Body::Sdp, LOffer, false, true, Idle, true, "RAnswer"},
};

// pendingRequest gives the requesting side transaction "tid-1" of the row's method, which
// calltest::reply is expected to match, so every row reaches the offer/answer table rather than
// the TID check.
TEST_F(OfferAnswerTest, ResponsesFollowTheTableOfTheirSide)
{
   for (const ResponseRow& row : kResponseRows)
   {
      freshSession();
      session->state = row.before;
      session->answered = row.answeredBefore;
      pendingRequest(row.responder == P ? T : P, row.method);
      // Held by reference so the check after the response reads the tid field as the response left
      // it.
      const resip::Data& requestTid = row.responder == P ? session->remoteTid : session->localTid;
      const std::size_t mark = log.messages().size();
      const bool forwarded = response(row.responder, calltest::reply(row.status, row.method, row.body));
      const std::vector<std::string> lines = linesSince(mark);

      const std::string status = std::to_string(row.status);
      const std::string what = std::string(row.responder == P ? "phone's " : "tunnel's ") + status + " " +
                               row.method + " with body " + bodyName(row.body) + " in " + nameOf(row.before) +
                               (row.answeredBefore ? " (answered)" : "");
      EXPECT_EQ(row.forwarded, forwarded) << what;
      EXPECT_EQ(nameOf(row.after), nameOf(session->state)) << what;
      EXPECT_EQ(row.answeredAfter, session->answered) << what;
      EXPECT_EQ(*row.processedIn != '\0' ? 1u : 0u, sdpRuns(lines)) << what;
      if (*row.processedIn != '\0')
      {
         EXPECT_EQ(1u, countStarting(lines, processingLine(row.responder, row.processedIn)))
            << what << "\n" << log.text();
      }
      // Example: "Local response (200) with SDP is ignored: Offer/Answer state is Idle"; it must
      // appear exactly when the row is not forwarded.
      const std::string warning = std::string(row.responder == P ? "Local" : "Tunnel") + " response (" + status +
                                  ") with SDP is ignored: Offer/Answer state is " + nameOf(row.before);
      EXPECT_EQ(row.forwarded ? 0u : 1u, countStarting(lines, warning)) << what << "\n" << log.text();
      // A final response ends its transaction; only the phone's responses count as "responded".
      EXPECT_EQ(row.status >= 200 ? "" : "tid-1", std::string(requestTid.c_str())) << what;
      // responseSent follows the responder: true after any phone response, false after the
      // tunnel's on the fresh session.
      EXPECT_EQ(row.responder == P, session->responseSent) << what;
      EXPECT_TRUE(inMap()) << what;
   }
}

// One non-2xx final response to a pending request, with the dialog confirmed or not, and whether
// it must end the session.
struct FailureRow
{
   Origin responder;
   const char* method;
   int status;
   OfferAnswerState before;
   bool confirmed;  // a 2xx to the dialog's INVITE has crossed
   bool sessionEnds;
};

// 481 and 408 end a confirmed call; 491, 488 and 500 leave it running. A Terminated call's 487
// also ends it.
const FailureRow kFailureRows[] = {
   // A refused call ends its session and its media.
   {Origin::Phone, "INVITE", 486, ovt::RReq, false, true},
   {Origin::Tunnel, "INVITE", 486, ovt::LOffer, false, true},
   {Origin::Tunnel, "INVITE", 404, ovt::LReq, false, true},
   {Origin::Tunnel, "UPDATE", 488, ovt::LOffer, false, true},
   // Inside a call only a gone dialog does (RFC 3261 §12.2.1.2), and a call already being ended stays ended.
   {Origin::Tunnel, "INVITE", 481, ovt::LOffer, true, true},
   {Origin::Phone, "UPDATE", 408, ovt::ROffer, true, true},
   {Origin::Tunnel, "INVITE", 487, ovt::Terminated, true, true},
   // Any other refusal inside the call leaves it going (RFC 3261 §14.1).
   {Origin::Tunnel, "INVITE", 491, ovt::LOffer, true, false},
   {Origin::Phone, "INVITE", 488, ovt::ROffer, true, false},
   {Origin::Phone, "UPDATE", 491, ovt::ROffer, true, false},
   {Origin::Tunnel, "INVITE", 500, ovt::Idle, true, false},
};

// Processing the phone's SDP first registers one medium with a socket, so removal can be seen as
// the socket becoming null.
TEST_F(OfferAnswerTest, FailureResponsesEndTheSessionUnlessTheCallGoesOn)
{
   for (const FailureRow& row : kFailureRows)
   {
      freshSession();
      auto phoneSdp = calltest::parsedSdp(calltest::kPhoneSdp);
      session->processLocalSdp(phoneSdp);
      ASSERT_EQ(1u, session->media.size());
      // Kept as a shared_ptr so the medium can still be checked after the session drops it from
      // `media`.
      const std::shared_ptr<ovt::RtpMediumConnection> connection = session->media.front();
      ASSERT_NE(nullptr, connection->getSocket());
      session->state = row.before;
      session->dialogConfirmed = row.confirmed;
      pendingRequest(row.responder == Origin::Phone ? Origin::Tunnel : Origin::Phone, row.method);

      const std::string what = std::to_string(row.status) + " " + row.method + " from the " +
                               (row.responder == Origin::Phone ? "phone" : "tunnel") + " in " + nameOf(row.before);
      // Each of these failure responses is forwarded; what differs is whether the session survives
      // it.
      EXPECT_TRUE(response(row.responder, calltest::reply(row.status, row.method))) << what;
      // Without an offer of its own to take back, a request that fails inside the call leaves the state.
      EXPECT_EQ(nameOf(row.sessionEnds ? ovt::Idle : row.before), nameOf(session->state)) << what;
      EXPECT_EQ(!row.sessionEnds, inMap()) << what;
      EXPECT_EQ(row.sessionEnds ? 0u : 1u, session->media.size()) << what;
      EXPECT_EQ(row.sessionEnds, connection->getSocket() == nullptr) << what << ": media unregistered";
   }
}

// A 200 from the phone and a 481 from the tunnel both remove the session; the removal line must
// appear exactly once after the mark.
TEST_F(OfferAnswerTest, ResponsesToByeEndTheSessionWhateverTheirStatus)
{
   const struct
   {
      Origin responder;
      int status;
   } rows[] = {{Origin::Phone, 200}, {Origin::Tunnel, 481}};
   for (const auto& row : rows)
   {
      freshSession();
      session->state = ovt::Terminated;
      pendingRequest(row.responder == Origin::Phone ? Origin::Tunnel : Origin::Phone, "BYE");
      const std::size_t mark = log.messages().size();
      EXPECT_TRUE(response(row.responder, calltest::reply(row.status, "BYE"))) << row.status;
      EXPECT_FALSE(inMap()) << row.status;
      EXPECT_EQ(1u, countStarting(linesSince(mark), "Call session ID call-1 is removed from map")) << row.status;
   }
}

// The INVITE's own final response ends a cancelled call: a 487, or a 2xx that crossed the CANCEL.
TEST_F(OfferAnswerTest, AResponseToACancelCrossesAndLeavesTheEndToTheInvitesAnswer)
{
   // responseSent is set so that a tunnel CANCEL crosses at once instead of being held for a
   // provisional. The first 200 to the CANCEL crosses and keeps the session; a second is dropped;
   // the 487 to the INVITE removes it.
   for (const Origin canceller : {Origin::Phone, Origin::Tunnel})
   {
      freshSession();
      ASSERT_TRUE(request(canceller, calltest::request("INVITE", Body::Sdp)));
      session->responseSent = true;
      ASSERT_TRUE(request(canceller, calltest::request("CANCEL")));
      const Origin responder = canceller == Origin::Phone ? Origin::Tunnel : Origin::Phone;
      EXPECT_TRUE(response(responder, calltest::reply(200, "CANCEL")));
      EXPECT_TRUE(inMap());
      EXPECT_FALSE(response(responder, calltest::reply(200, "CANCEL"))) << "answered once";
      EXPECT_TRUE(response(responder, calltest::reply(487, "INVITE")));
      EXPECT_FALSE(inMap());
   }
}

// ---- Transactions -----------------------------------------------------------------------------

TEST_F(OfferAnswerTest, RetransmittedRequestsAreDroppedButACancelIsNot)
{
   // The repeated INVITE reuses tid "tid-1", so it is dropped with a logged line and its SDP is
   // not run a second time.
   ASSERT_TRUE(request(Origin::Phone, calltest::request("INVITE", Body::Sdp)));
   EXPECT_FALSE(request(Origin::Phone, calltest::request("INVITE", Body::Sdp)));
   EXPECT_EQ(1u, log.countStarting(
                    "Repeated local request, tid = tid-1; msg: SipReq:  INVITE 200@10.0.0.5 tid=tid-1 cseq=1 INVITE"))
      << log.text();
   EXPECT_EQ(ovt::LOffer, session->state);
   EXPECT_EQ(1u, log.countStarting("Local SDP processing")) << "the repetition is not processed";

   // A CANCEL shares its INVITE's tid, yet it is not taken for a repetition: it crosses and moves
   // LOffer to Terminated.
   EXPECT_TRUE(request(Origin::Phone, calltest::request("CANCEL")));
   EXPECT_EQ(ovt::Terminated, session->state);

   freshSession();
   // A bodyless tunnel INVITE moves Idle to RReq; its repetition is dropped with a WARNING line
   // that carries the message summary.
   ASSERT_TRUE(request(Origin::Tunnel, calltest::request("INVITE")));
   EXPECT_FALSE(request(Origin::Tunnel, calltest::request("INVITE")));
   EXPECT_TRUE(log.has("WARNING", "Repeated remote request, tid = tid-1; msg: SipReq:  INVITE 100@127.0.0.20:5062 "
                                  "tid=tid-1 cseq=1 INVITE contact=pbx@10.0.0.5:5060 / 1 from(tu)"))
      << log.text();
   EXPECT_EQ(ovt::RReq, session->state);
}

// The session's answered and responseSent flags when the tunnel cancels its pending INVITE, with
// what must follow.
struct CancelRow
{
   bool answered;
   bool responseSent;
   bool forwarded;
   OfferAnswerState after;
   const char* warning;  // or the line that says the CANCEL is held
};

// Three cases: with neither flag set the CANCEL is held and the state stays RReq; with only
// responseSent it crosses and the state becomes Terminated; once answered it is refused with a
// warning. remoteTid stays "tid-1" in all three.
TEST_F(OfferAnswerTest, TunnelCancelOfItsPendingInviteNeedsAProvisionalAndNoAnswer)
{
   const CancelRow rows[] = {
      // Held until the phone has rung (see ForksAndEarlyDialogsTest).
      {false, false, false, RReq, "CANCEL is held until the phone's provisional response; SIP Call-ID: call-1"},
      {false, true, true, ovt::Terminated, ""},
      {true, true, false, ovt::RReq, "Got CANCEL after 200/OK has been sent: local tag = ltag; SIP Call-ID: call-1"},
   };
   for (const CancelRow& row : rows)
   {
      freshSession();
      session->state = ovt::RReq;
      pendingRequest(Origin::Tunnel, "INVITE");
      session->localTag = "ltag";
      session->answered = row.answered;
      session->responseSent = row.responseSent;
      const std::size_t mark = log.messages().size();
      EXPECT_EQ(row.forwarded, request(Origin::Tunnel, calltest::request("CANCEL")));
      const std::vector<std::string> lines = linesSince(mark);
      EXPECT_EQ(nameOf(row.after), nameOf(session->state));
      EXPECT_EQ(*row.warning != '\0' ? 1u : 0u, countStarting(lines, row.warning)) << log.text();
      // rfind(..., 0) == 0 is a prefix test; only the refused case, whose warning starts "Got
      // CANCEL", also logs a "Glitching message:" line.
      const bool glitching = std::string(row.warning).rfind("Got CANCEL", 0) == 0;
      EXPECT_EQ(glitching ? 1u : 0u, countStarting(lines, "Glitching message:")) << log.text();
      EXPECT_EQ("tid-1", std::string(session->remoteTid.c_str()));
   }

   // Once the phone's final response has ended the INVITE's transaction, a CANCEL ends the call like a BYE.
   freshSession();
   // No pending tid here, so the CANCEL matches no open INVITE and ends the answered call as a BYE
   // would.
   session->state = ovt::LAnswer;
   session->answered = true;
   EXPECT_TRUE(request(Origin::Tunnel, calltest::request("CANCEL")));
   EXPECT_EQ(ovt::Terminated, session->state);
}

// The phone's 2xx names tid-2 while tid-1 is pending, so it is dropped with a warning; its To tag
// still becomes localTag, and remoteTag keeps the fixture's PBX tag.
TEST_F(OfferAnswerTest, ResponsesOfAnotherTransactionAreDroppedButTheirTagsAreTaken)
{
   pendingRequest(Origin::Tunnel, "INVITE");
   Sip fromPhone = calltest::reply(200, "INVITE", Body::Sdp, "tid-2");
   fromPhone.toTag = "phone-answer-tag";
   EXPECT_FALSE(response(Origin::Phone, fromPhone));
   EXPECT_TRUE(log.has("WARNING", "Local response's TID (tid-2) doesn't match current remote request's TID (tid-1)"))
      << log.text();
   EXPECT_EQ("phone-answer-tag", std::string(session->localTag.c_str()));
   EXPECT_EQ(calltest::kPbxTag, std::string(session->remoteTag.c_str()));

   // The 2xx that ended the phone's INVITE transaction, repeated by the PBX.
   freshSession();
   session->state = ovt::LOffer;
   pendingRequest(Origin::Phone, "INVITE");
   Sip answer = calltest::reply(200, "INVITE", Body::Sdp);
   answer.toTag = "pbx-answer-tag";
   ASSERT_TRUE(response(Origin::Tunnel, answer));
   // The first 2xx cleared the phone's tid, yet the PBX's repeat crosses with no TID mismatch
   // line. The single remote SDP run shows the repeat changed nothing.
   EXPECT_TRUE(response(Origin::Tunnel, answer)) << "a repetition crosses again";
   EXPECT_EQ(0u, log.countStarting("Remote response's TID")) << log.text();
   // localTag keeps the fixture's phone tag; remoteTag comes from the answer's To tag.
   EXPECT_EQ(calltest::kPhoneTag, std::string(session->localTag.c_str()));
   EXPECT_EQ("pbx-answer-tag", std::string(session->remoteTag.c_str()));
   EXPECT_EQ(1u, log.countStarting("Remote SDP processing")) << "unchanged in state";
}

TEST_F(OfferAnswerTest, TunnelResponsesNameThePhoneAsDestination)
{
   session->state = ovt::LOffer;
   pendingRequest(Origin::Phone, "INVITE");
   ASSERT_TRUE(response(Origin::Tunnel, calltest::reply(180, "INVITE")));
   EXPECT_TRUE(log.has("NOTICE", "Destination IP for remote response: 127.0.0.20; msg: SipResp: 180 tid=tid-1 cseq=1 "
                                 "INVITE contact=pbx@10.0.0.5:5060 / 1 from(tu)"))
      << log.text();
}

// ---- Whole exchanges --------------------------------------------------------------------------

TEST_F(OfferAnswerTest, HoldAndResumeByUpdateWorkAgainAndAgain)
{
   // The phone's call: offer, early answer, answer, ACK.
   ASSERT_TRUE(request(Origin::Phone, calltest::request("INVITE", Body::Sdp, "invite")));
   // The early 183 with SDP and the 200 both cross, and the phone's ACK brings the state back to
   // Idle before the UPDATE exchanges.
   ASSERT_TRUE(response(Origin::Tunnel, calltest::reply(183, "INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(response(Origin::Tunnel, calltest::reply(200, "INVITE", Body::Sdp, "invite")));
   ASSERT_TRUE(request(Origin::Phone, calltest::request("ACK", Body::None, "ack")));
   ASSERT_EQ(ovt::Idle, session->state);

   // Three phone UPDATE offers in a row, each answered with an SDP 200, each returning to Idle
   // with no ACK between them.
   for (const char* tid : {"hold", "resume", "hold-again"})
   {
      EXPECT_TRUE(request(Origin::Phone, calltest::request("UPDATE", Body::Sdp, tid))) << tid;
      EXPECT_TRUE(response(Origin::Tunnel, calltest::reply(200, "UPDATE", Body::Sdp, tid))) << tid;
      EXPECT_EQ(ovt::Idle, session->state) << tid;
   }
   // The same from the PBX side, with the phone answering.
   for (const char* tid : {"pbx-hold", "pbx-resume"})
   {
      EXPECT_TRUE(request(Origin::Tunnel, calltest::request("UPDATE", Body::Sdp, tid))) << tid;
      EXPECT_TRUE(response(Origin::Phone, calltest::reply(200, "UPDATE", Body::Sdp, tid))) << tid;
      EXPECT_EQ(ovt::Idle, session->state) << tid;
   }
   // No exchange in the whole sequence may hit a state mismatch.
   EXPECT_EQ(0u, log.countStarting("Current Offer/Answer state")) << log.text();
   EXPECT_TRUE(inMap());
}

TEST_F(OfferAnswerTest, GlareIsRefusedToTheLaterSideAndTheFirstExchangeGoesOn)
{
   // answered and dialogConfirmed make the phone's INVITE a re-INVITE inside a confirmed call.
   session->answered = true;
   session->dialogConfirmed = true;
   ASSERT_TRUE(request(Origin::Phone, calltest::request("INVITE", Body::Sdp, "phone-reinvite")));
   // The tunnel's offer arrives in LOffer, so it is refused with 491 toward the tunnel and the
   // phone's offer keeps the state.
   EXPECT_FALSE(request(Origin::Tunnel, calltest::request("INVITE", Body::Sdp, "pbx-reinvite")));
   EXPECT_EQ(ovt::LOffer, session->state);
   EXPECT_EQ(1u, log.countStarting("Tunnel is not connected! SIP message is not sent: SipResp: 491 tid=pbx-reinvite"))
      << log.text();
   // The PBX refuses the phone's re-INVITE in turn: the call goes on, ready for the next offer.
   EXPECT_TRUE(response(Origin::Tunnel, calltest::reply(491, "INVITE", Body::None, "phone-reinvite")));
   // Unlike the failure table's forced LOffer row, which stays LOffer, this LOffer came from an
   // offer the session took itself, and the 491 brings the state back to Idle.
   EXPECT_EQ(ovt::Idle, session->state);
   EXPECT_TRUE(inMap());
}

// ---- Creation -------------------------------------------------------------------------------

struct InitRow
{
   Origin origin;
   const char* fromTag;
   const char* toTag;
   const char* localTag;
   const char* remoteTag;
};

// A phone message's From tag becomes localTag and its To tag remoteTag; a tunnel message maps them
// the other way round. An empty To tag leaves its tag empty.
TEST_F(OfferAnswerTest, InitTakesTheCallIdAndTheTagsOfEachSide)
{
   const InitRow rows[] = {
      {Origin::Phone, "ph", "", "ph", ""},
      {Origin::Phone, "ph", "pbx", "ph", "pbx"},
      {Origin::Tunnel, "pbx", "", "", "pbx"},
      {Origin::Tunnel, "pbx", "ph", "ph", "pbx"},
   };
   for (const InitRow& row : rows)
   {
      Sip sip = calltest::request("INVITE");
      sip.fromTag = row.fromTag;
      sip.toTag = row.toTag;
      // Built directly on the bridge and its media, apart from the fixture's session, so init is
      // seen on its own.
      ovt::CallSession fresh(*bridge, ovt::BridgeTestAccess::media(*bridge));
      fresh.init(*message(row.origin, sip));
      EXPECT_EQ(calltest::kCallId, std::string(fresh.callId.c_str()));
      EXPECT_EQ(row.localTag, std::string(fresh.localTag.c_str()));
      EXPECT_EQ(row.remoteTag, std::string(fresh.remoteTag.c_str()));
   }
}

// Without a From tag, init logs the library's exception and keeps the call id, but leaves both
// tags empty even though the To tag "pbx" is present.
TEST_F(OfferAnswerTest, InitOfARequestWithoutFromTagLogsTheLibrarysException)
{
   Sip sip = calltest::request("INVITE");
   sip.fromTag = "";
   sip.toTag = "pbx";
   ovt::CallSession fresh(*bridge, ovt::BridgeTestAccess::media(*bridge));
   fresh.init(*message(Origin::Phone, sip));
   EXPECT_EQ(calltest::kCallId, std::string(fresh.callId.c_str()));
   EXPECT_TRUE(fresh.localTag.empty());
   EXPECT_TRUE(fresh.remoteTag.empty());
   EXPECT_TRUE(log.contains("\n** Resip exception caught in call session init\n ! Exception: Missing parameter tag\n"))
      << log.contents();
}

// Each new session's id is one more than nextId read just before; liveCount rises with
// construction and falls with destruction. Both log lines report live + 1, so the deletion line
// shows the count before it drops, and the log names CallSession.h as the source location.
TEST_F(OfferAnswerTest, SessionsAreNumberedAndCountedAcrossTheirLives)
{
   const std::uint32_t previousId = ovt::CallSession::nextId.load();
   const std::int32_t live = ovt::CallSession::liveCount.load();
   std::uint32_t id = 0;
   {
      ovt::CallSession created(*bridge, ovt::BridgeTestAccess::media(*bridge));
      id = created.id;
      EXPECT_EQ(previousId + 1, id);
      EXPECT_EQ(live + 1, ovt::CallSession::liveCount.load());
   }
   EXPECT_EQ(live, ovt::CallSession::liveCount.load());
   const std::string count = std::to_string(live + 1);
   EXPECT_TRUE(log.has("DEBUG", "Created CallSession(" + std::to_string(id) + "); count = " + count)) << log.text();
   EXPECT_TRUE(log.has("DEBUG", "Deleted CallSession(" + std::to_string(id) + "); count = " + count)) << log.text();
   EXPECT_TRUE(log.contents().find("CallSession.h:") != std::string::npos);
}

}  // namespace
