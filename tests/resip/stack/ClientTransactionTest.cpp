// The stack sending requests to a phone played by a raw UDP socket.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "StackHarness.h"
#include "resip/stack/TransportSelector.h"

using namespace sipstack_test;
using Clock = std::chrono::steady_clock;

namespace
{
// T1 in milliseconds, handed to ShortTimers. The tests' waits follow from it, for example 64 * 20
// = 1280 ms for Timers B and F.
const int kT1 = 20;

class ClientTransactionTest : public ::testing::Test
{
 protected:
   // Declared before harness, so it is constructed before the harness and destroyed after it.
   ShortTimers timers{kT1};
   StackHarness harness;
   RawPhone phone;

   // A request to the phone as the bridge hands one over: a Via the stack completes.
   std::unique_ptr<resip::SipMessage> outgoing(const std::string& method, const std::string& branch,
                                               const std::string& extra = "")
   {
      // The Request-URI points at the phone's port, and the Via carries the harness's port and the
      // given branch. extra goes just before Content-Length, and the body is empty.
      std::string text = method + " sip:phone@127.0.0.1:" + std::to_string(phone.port()) +
                         " SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(harness.port()) + ";branch=" + branch +
                         "\r\n"
                         "From: <sip:pbx@127.0.0.1>;tag=pbx-tag\r\nTo: <sip:phone@127.0.0.1>\r\n"
                         "Call-ID: client-call\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + extra +
                         "Content-Length: 0\r\n\r\n";
      std::unique_ptr<resip::SipMessage> message(resip::SipMessage::make(resip::Data(text.c_str())));
      return message;
   }

   // Binds the shared helper to this fixture's harness and phone.
   std::vector<std::string> phoneHears(int milliseconds) { return sipstack_test::phoneHears(harness, phone, milliseconds); }
};

int countMethod(const std::vector<std::string>& heard, const std::string& method)
{
   int count = 0;
   for (const std::string& datagram : heard)
   {
      count += methodOf(datagram) == method ? 1 : 0;
   }
   return count;
}

// Valid only for responses: it reads the status line.
int statusOfMessage(const resip::SipMessage& message) { return message.header(resip::h_StatusLine).statusCode(); }
}  // namespace

TEST_F(ClientTransactionTest, UnansweredInviteIsRetransmittedThenTheUserGetsALocal408)
{
   harness.stack().send(outgoing("INVITE", "z9hG4bK-noanswer"));
   // Timer A: 0, 20, 60, 140, 300, 620 ms; Timer B at 1280 ms.
   const auto heard = phoneHears(700);
   // Per the schedule above, six INVITEs go out within 700 ms, the last one at 620 ms.
   EXPECT_EQ(6, countMethod(heard, "INVITE"));
   for (const std::string& datagram : heard)
   {
      // Every retransmission must be byte-for-byte the first INVITE.
      EXPECT_EQ(heard.front(), datagram) << "a retransmission differs from the first INVITE";
   }
   // 1500 ms covers Timer B at 1280 ms.
   const auto timeout = harness.nextForUser(1500);
   ASSERT_TRUE(timeout) << "no local 408";
   EXPECT_EQ(408, statusOfMessage(*timeout));
   // The 408 is produced by the stack itself; nothing was received from the phone.
   EXPECT_FALSE(timeout->isExternal());
   EXPECT_EQ(0u, harness.stack().clientTransactionCount());
}

TEST_F(ClientTransactionTest, UnansweredNonInviteRetransmitsUpToT2ThenGets408)
{
   harness.stack().send(outgoing("OPTIONS", "z9hG4bK-noanswer-options"));
   // Timer E: 0, 20, 60, 140, 300, then every T2 = 160 ms; Timer F at 1280 ms.
   const auto heard = phoneHears(1200);
   const int sent = countMethod(heard, "OPTIONS");
   // Sends at 0, 20, 60, 140, 300, 460, 620, 780, 940 and 1100 ms give 10 within 1200 ms. The
   // range 9 to 11 allows for timing jitter at the edges.
   EXPECT_GE(sent, 9);
   EXPECT_LE(sent, 11);
   // 1200 ms have already passed, so 500 ms more reaches Timer F at 1280 ms.
   const auto timeout = harness.nextForUser(500);
   ASSERT_TRUE(timeout);
   EXPECT_EQ(408, statusOfMessage(*timeout));
}

TEST_F(ClientTransactionTest, StackCompletesTheViaAndContact)
{
   auto invite = outgoing("INVITE", "z9hG4bK-fill");
   resip::NameAddr contact;
   contact.uri().user() = "pbx";
   invite->header(resip::h_Contacts).push_back(contact);
   // The top Via is replaced by an empty one that keeps only a branch, so transport, host and port
   // must all be filled in by the stack.
   invite->header(resip::h_Vias).front() = resip::Via();
   invite->header(resip::h_Vias).front().param(resip::p_branch).reset("filltid");
   harness.stack().send(std::move(invite));
   const auto sent = parse(phone.receive(500));
   const resip::SipMessage& view = *sent;
   const resip::Via& via = view.header(resip::h_Vias).front();
   EXPECT_EQ(resip::Data("UDP"), via.transport());
   EXPECT_EQ(resip::Data("127.0.0.1"), via.sentHost());
   EXPECT_EQ(harness.port(), via.sentPort());
   EXPECT_EQ(resip::Data("filltid"), sent->getTransactionId());
   // The Contact was given only a user, so its host comes from the stack.
   EXPECT_EQ(resip::Data("127.0.0.1"), view.header(resip::h_Contacts).front().uri().host());
}

TEST_F(ClientTransactionTest, FailureIsPassedUpAndAcknowledgedByTheStack)
{
   harness.stack().send(outgoing("INVITE", "z9hG4bK-busy"));
   const std::string invite = phone.receive(500);
   ASSERT_EQ("INVITE", methodOf(invite));
   phone.sendTo(harness.port(), answer(invite, 486));
   const auto busy = harness.nextForUser(500);
   ASSERT_TRUE(busy);
   EXPECT_EQ(486, statusOfMessage(*busy));

   const auto heard = phoneHears(50);
   ASSERT_EQ(1, countMethod(heard, "ACK"));
   const auto ack = parse(heard.front());
   // The branch "z9hG4bK-busy" gives the transaction id "-busy", and the ACK must carry that same
   // id.
   EXPECT_EQ(resip::Data("-busy"), ack->getTransactionId()) << "the ACK must reuse the INVITE's branch";
   const resip::SipMessage& ackView = *ack;
   // The ACK carries the To tag taken from the phone's 486, and the INVITE's CSeq number.
   EXPECT_EQ(resip::Data("phone-tag"), ackView.header(resip::h_To).param(resip::p_tag));
   EXPECT_EQ(1u, ackView.header(resip::h_CSeq).sequence());

   // A repeated 486 gets the ACK again and stays inside the stack.
   phone.sendTo(harness.port(), answer(invite, 486));
   // The repeated 486 is absorbed by the existing transaction: it gets an ACK and is not passed up
   // again.
   EXPECT_EQ(1, countMethod(phoneHears(50), "ACK"));
   EXPECT_FALSE(harness.nextForUser(20));

   // The user's own ACK for it is not sent twice.
   harness.stack().send(outgoing("ACK", "z9hG4bK-busy"));
   // The stack already sent the ACK for this failure, so a user ACK on the same branch is dropped.
   EXPECT_EQ(0, countMethod(phoneHears(50), "ACK"));
}

TEST_F(ClientTransactionTest, EverySuccessGoesUpAndItsAckIsTheUsers)
{
   harness.stack().send(outgoing("INVITE", "z9hG4bK-success"));
   const std::string invite = phone.receive(500);
   phone.sendTo(harness.port(), answer(invite, 180));
   phone.sendTo(harness.port(), answer(invite, 200));
   phone.sendTo(harness.port(), answer(invite, 200));
   const auto ringing = harness.nextForUser(500);
   const auto first = harness.nextForUser(500);
   const auto repeated = harness.nextForUser(500);
   ASSERT_TRUE(ringing && first && repeated);
   EXPECT_EQ(180, statusOfMessage(*ringing));
   EXPECT_EQ(200, statusOfMessage(*first));
   EXPECT_EQ(200, statusOfMessage(*repeated));
   // Both 200s reach the user, and none of them triggers an ACK from the stack.
   EXPECT_EQ(0, countMethod(phoneHears(60), "ACK")) << "the stack must not acknowledge a 2xx itself";

   harness.stack().send(outgoing("ACK", "z9hG4bK-ack-for-success"));
   // The user's ACK has a branch of its own and goes out as a new request.
   EXPECT_EQ(1, countMethod(phoneHears(50), "ACK"));
}

// The callee's first 180 is lost: only the INVITE's retransmissions make it ring again, and only
// its next provisional lets the CANCEL leave.
TEST_F(ClientTransactionTest, CancelBeforeAnyResponseKeepsRetransmittingAndWaitsForAProvisional)
{
   auto invite = outgoing("INVITE", "z9hG4bK-early-cancel");
   const resip::Data tid = invite->getTransactionId();
   harness.stack().send(std::move(invite));
   // Cancelled before any response has arrived.
   harness.stack().cancelClientInviteTransaction(tid);
   // Timer A: 0, 20, 60, 140 ms.
   const auto quiet = phoneHears(200);
   // At least three of the four sends at 0, 20, 60 and 140 ms must fall inside the 200 ms window.
   EXPECT_GE(countMethod(quiet, "INVITE"), 3) << "a cancelled INVITE must still be retransmitted";
   EXPECT_EQ(0, countMethod(quiet, "CANCEL")) << "CANCEL sent before any provisional response";

   // Answering the last retransmission works because every retransmission shares the INVITE's
   // branch.
   phone.sendTo(harness.port(), answer(quiet.back(), 180));
   const auto heard = phoneHears(15);
   // At least one: on a loaded machine the window may stretch past the CANCEL's first retransmission.
   ASSERT_GE(countMethod(heard, "CANCEL"), 1) << "the provisional response must release the CANCEL at once";
   const auto cancel = parse(heard.front());
   // The CANCEL reuses the INVITE's transaction id.
   EXPECT_EQ(tid, cancel->getTransactionId());
   EXPECT_EQ(0, countMethod(phoneHears(100), "INVITE")) << "INVITE retransmitted after its provisional";

   phone.sendTo(harness.port(), answer(heard.front(), 200));
   // The 200 answers the CANCEL, and the 487 ends the INVITE.
   phone.sendTo(harness.port(), answer(quiet.front(), 487));
   std::vector<int> codes;
   for (auto message = harness.nextForUser(200); message; message = harness.nextForUser(100))
   {
      // A CANCEL's response is stored with a negative code, so a CANCEL 200 passed up would show
      // as -200 and make the list differ from {180, 487}.
      codes.push_back(statusOfMessage(*message) * (message->method() == resip::CANCEL ? -1 : 1));
   }
   EXPECT_EQ((std::vector<int>{180, 487}), codes) << "the user sees its INVITE's responses, not the CANCEL's";
   // The stack sends the ACK for the 487 itself, as it does for any failure.
   EXPECT_EQ(1, countMethod(phoneHears(50), "ACK"));
}

TEST_F(ClientTransactionTest, CancelledInviteThatNeverHearsAProvisionalEndsIn408)
{
   auto invite = outgoing("INVITE", "z9hG4bK-cancel-silent");
   const resip::Data tid = invite->getTransactionId();
   harness.stack().send(std::move(invite));
   harness.stack().cancelClientInviteTransaction(tid);
   // With no provisional ever heard, the CANCEL is never sent; the INVITE runs its full
   // retransmission schedule and then Timer B.
   const auto heard = phoneHears(700);
   EXPECT_EQ(6, countMethod(heard, "INVITE"));
   EXPECT_EQ(0, countMethod(heard, "CANCEL"));
   const auto timeout = harness.nextForUser(1500);
   ASSERT_TRUE(timeout);
   EXPECT_EQ(408, statusOfMessage(*timeout));
   EXPECT_EQ(0u, harness.stack().clientTransactionCount());
}

TEST_F(ClientTransactionTest, CancelAfterAProvisionalGoesAtOnceAndTimesOutTo408)
{
   auto request = outgoing("INVITE", "z9hG4bK-late-cancel");
   const resip::Data tid = request->getTransactionId();
   harness.stack().send(std::move(request));
   const std::string invite = phone.receive(500);
   phone.sendTo(harness.port(), answer(invite, 183));
   // Waits until the 183 has reached the user, so the transaction is known to be in its
   // provisional state before the cancel.
   ASSERT_TRUE(harness.nextForUser(500));
   harness.stack().cancelClientInviteTransaction(tid);
   EXPECT_EQ("CANCEL", methodOf(phone.receive(100)));

   // The phone never answers: after 64*T1 the user gets a 408 for the INVITE.
   const auto timeout = harness.nextForUser(64 * kT1 + 500);
   ASSERT_TRUE(timeout);
   EXPECT_EQ(408, statusOfMessage(*timeout));
   EXPECT_EQ(resip::INVITE, timeout->method());
}

TEST_F(ClientTransactionTest, CancelOfAnUnknownTransactionDoesNothing)
{
   // Cancelling an id that matches no transaction must have no effect.
   harness.stack().cancelClientInviteTransaction("z9hG4bK-unknown");
   auto options = outgoing("OPTIONS", "z9hG4bK-opt-cancel");
   const resip::Data tid = options->getTransactionId();
   harness.stack().send(std::move(options));
   // The id here belongs to a non-INVITE transaction, so cancelling it sends nothing.
   harness.stack().cancelClientInviteTransaction(tid);
   const auto heard = phoneHears(30);
   EXPECT_EQ(0, countMethod(heard, "CANCEL"));
}

TEST_F(ClientTransactionTest, SendFromAnotherThreadLeavesAtOnce)
{
   std::thread sender([this] { harness.stack().send(*outgoing("OPTIONS", "z9hG4bK-threaded")); });
   sender.join();
   // Nobody runs the stack's loop here: the datagram must already be on its way.
   EXPECT_EQ("OPTIONS", methodOf(phone.receive(200)));
}

TEST_F(ClientTransactionTest, RequestWithoutViaIsDropped)
{
   auto options = outgoing("OPTIONS", "z9hG4bK-novia");
   // Removes every Via. Without one the request is neither sent nor tracked.
   options->remove(resip::h_Vias);
   harness.stack().send(std::move(options));
   EXPECT_TRUE(phoneHears(30).empty());
   EXPECT_EQ(0u, harness.stack().clientTransactionCount());
}

TEST_F(ClientTransactionTest, UnroutableRequestGetsALocal503)
{
   auto options = outgoing("OPTIONS", "z9hG4bK-noroute");
   // The .invalid top-level domain never resolves, so the 503 comes from the stack itself.
   options->header(resip::h_RequestLine).uri() = resip::Uri("sip:phone@phone.invalid");
   harness.stack().send(std::move(options));
   const auto refused = harness.nextForUser(200);
   ASSERT_TRUE(refused);
   EXPECT_EQ(503, statusOfMessage(*refused));
}

struct TargetCase
{
   const char* name;
   const char* requestUri;
   const char* route;        // empty: no Route header
   const char* forceTarget;  // empty: none
   const char* expected;     // address:port
};

// Makes gtest print a case by its name rather than as raw bytes.
void PrintTo(const TargetCase& targetCase, std::ostream* out) { *out << targetCase.name; }

class RequestTargetTest : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P(RequestTargetTest, PicksForcedTargetThenLooseRouteThenRequestUri)
{
   const TargetCase& c = GetParam();
   std::string text = std::string("OPTIONS ") + c.requestUri +
                      " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-t\r\n"
                      "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: t\r\nCSeq: 1 OPTIONS\r\n";
   // An empty route means the message gets no Route header at all.
   if (*c.route)
   {
      text += std::string("Route: ") + c.route + "\r\n";
   }
   // The blank line ends the head. There is no Content-Length and no body.
   text += "\r\n";
   auto request = parse(text);
   if (*c.forceTarget)
   {
      request->setForceTarget(resip::Uri(c.forceTarget));
   }
   resip::Tuple target;
   ASSERT_TRUE(resip::TransportSelector::requestTarget(*request, target));
   // The expected order is: a forced target first, then a Route with lr, then the Request-URI. A
   // Route without lr is ignored, and a URI with no port gives 5060.
   EXPECT_EQ(std::string(c.expected),
             std::string(target.presentationFormat().c_str()) + ":" + std::to_string(target.getPort()));
   EXPECT_EQ(resip::UDP, target.getType());
}

// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
   Targets, RequestTargetTest,
   ::testing::Values(TargetCase{"RequestUriDefaultPort", "sip:a@10.1.1.1", "", "", "10.1.1.1:5060"},
                     TargetCase{"RequestUriPort", "sip:a@10.1.1.1:5070", "", "", "10.1.1.1:5070"},
                     TargetCase{"LooseRoute", "sip:a@10.1.1.1", "<sip:10.2.2.2:5080;lr>", "", "10.2.2.2:5080"},
                     TargetCase{"StrictRouteIgnored", "sip:a@10.1.1.1", "<sip:10.2.2.2:5080>", "", "10.1.1.1:5060"},
                     TargetCase{"ForcedWins", "sip:a@10.1.1.1", "<sip:10.2.2.2;lr>", "sip:10.3.3.3:5090",
                                "10.3.3.3:5090"}),
   [](const ::testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

TEST_F(ClientTransactionTest, TimeOutOfARequestTooBrokenToAnswerDropsItsTransaction)
{
   auto options = outgoing("OPTIONS", "z9hG4bK-nofrom");
   options->remove(resip::h_From);
   harness.stack().send(std::move(options));
   // A request with no From still gets a client transaction.
   EXPECT_EQ(1u, harness.stack().clientTransactionCount());
   // Pumps past 64 * T1 = 1280 ms. The transaction must time out without throwing, be dropped, and
   // deliver nothing to the user.
   EXPECT_NO_THROW(harness.pump(64 * kT1 + 200));
   EXPECT_EQ(0u, harness.stack().clientTransactionCount());
   EXPECT_TRUE(harness.received().empty());
}
