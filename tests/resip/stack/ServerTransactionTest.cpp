// The stack as a phone's peer: requests arrive from a raw UDP socket, the test plays the user.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "StackHarness.h"
#include "resip/sip/Helper.h"

using namespace sipstack_test;
using Clock = std::chrono::steady_clock;

namespace
{
// Each test gets its own stack on an ephemeral loopback UDP port and its own phone socket, so
// branches reused across tests never meet another test's transaction.
class ServerTransactionTest : public ::testing::Test
{
 protected:
   // Declared before the harness, so the stack is built while the short timers are in force and is
   // destroyed before they are restored; with T1 of 20 ms, 64*T1 is 1280 ms.
   ShortTimers timers{20};
   StackHarness harness;
   RawPhone phone;

   // Waits up to a second for the stack to hand a message to the user; null means the stack
   // absorbed, answered or dropped the bytes itself.
   std::unique_ptr<resip::SipMessage> deliver(const std::string& bytes)
   {
      phone.sendTo(harness.port(), bytes);
      return harness.nextForUser(1000);
   }

   // Plays the user: the response copies the request's Via, From, To, Call-ID and CSeq, so the
   // stack matches it to the server transaction the request opened.
   void reply(const resip::SipMessage& request, int code)
   {
      std::unique_ptr<resip::SipMessage> made(resip::Helper::makeResponse(request, code));
      harness.stack().send(*made);
   }

   std::vector<std::string> phoneHears(int milliseconds) { return sipstack_test::phoneHears(harness, phone, milliseconds); }
};

// Requests and empty datagrams read as status 0, so only responses with exactly this code are
// counted.
int countStatus(const std::vector<std::string>& heard, int code)
{
   int count = 0;
   for (const std::string& datagram : heard)
   {
      count += statusOf(datagram) == code ? 1 : 0;
   }
   return count;
}
}  // namespace

// The request's Via carries an empty rport, so the stack fills rport with the phone's port and
// received with the source address.
TEST_F(ServerTransactionTest, ReceivedRequestIsExternalWithItsSourceAndReceivedRport)
{
   const auto invite = deliver(request("INVITE", harness.port(), phone.port(), "z9hG4bK-src"));
   ASSERT_TRUE(invite) << "the INVITE did not reach the user";
   EXPECT_TRUE(invite->isExternal());
   EXPECT_EQ(phone.port(), invite->getSource().getPort());
   const resip::SipMessage& view = *invite;
   const resip::Via& via = view.header(resip::h_Vias).front();
   ASSERT_TRUE(via.exists(resip::p_rport));
   EXPECT_EQ(phone.port(), via.param(resip::p_rport).port());
   EXPECT_EQ(resip::Data("127.0.0.1"), via.param(resip::p_received));
}

TEST_F(ServerTransactionTest, UnansweredInviteGets100TryingAfterT100)
{
   const auto sentAt = Clock::now();
   ASSERT_TRUE(deliver(request("INVITE", harness.port(), phone.port(), "z9hG4bK-trying")));
   // Polls in 5 ms slices and stops at the first datagram, so waited measures when the first
   // answer left the stack.
   std::vector<std::string> heard;
   while (heard.empty() && Clock::now() - sentAt < std::chrono::seconds(1))
   {
      heard = phoneHears(5);
   }
   const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt).count();
   ASSERT_EQ(1u, heard.size());
   EXPECT_EQ(100, statusOf(heard[0]));
   EXPECT_GE(waited, 70) << "100 Trying came before the user had its 80 ms";
}

// A 180 from the user before the 100 Trying is due leaves no 100 to send.
TEST_F(ServerTransactionTest, PromptProvisionalSuppresses100Trying)
{
   const auto invite = deliver(request("INVITE", harness.port(), phone.port(), "z9hG4bK-prompt"));
   ASSERT_TRUE(invite);
   reply(*invite, 180);
   const auto heard = phoneHears(250);
   EXPECT_EQ(1, countStatus(heard, 180));
   EXPECT_EQ(0, countStatus(heard, 100));
}

TEST_F(ServerTransactionTest, RetransmittedInviteCrossesOnceAndGetsTheLastProvisional)
{
   const std::string bytes = request("INVITE", harness.port(), phone.port(), "z9hG4bK-retrans");
   const auto invite = deliver(bytes);
   ASSERT_TRUE(invite);
   reply(*invite, 180);
   ASSERT_EQ(1, countStatus(phoneHears(50), 180));

   phone.sendTo(harness.port(), bytes);
   phone.sendTo(harness.port(), bytes);
   // Each retransmitted INVITE gets the last provisional again, one 180 per copy, and is never
   // handed to the user a second time.
   EXPECT_EQ(2, countStatus(phoneHears(100), 180));
   EXPECT_FALSE(harness.nextForUser(50)) << "a retransmitted INVITE reached the user";
}

TEST_F(ServerTransactionTest, FailureIsRetransmittedUntilAckWhichIsAbsorbed)
{
   const std::string bytes = request("INVITE", harness.port(), phone.port(), "z9hG4bK-fail");
   const auto invite = deliver(bytes);
   ASSERT_TRUE(invite);
   reply(*invite, 486);
   // Timer G: 20, 40, 80 ms after the first send.
   const auto beforeAck = phoneHears(200);
   // The first send and the timer copies put at least four 486s in 200 ms; asking for three leaves
   // slack for scheduling.
   EXPECT_GE(countStatus(beforeAck, 486), 3);

   // Same branch as the INVITE: the ACK of a non-2xx final belongs to the INVITE's own server
   // transaction, which absorbs it.
   std::string ack = request("ACK", harness.port(), phone.port(), "z9hG4bK-fail");
   phone.sendTo(harness.port(), ack);
   // Drains 486 copies sent before the ACK was processed, so the next window sees only later ones.
   phoneHears(30);
   EXPECT_EQ(0, countStatus(phoneHears(300), 486)) << "486 still retransmitted after the ACK";
   EXPECT_FALSE(harness.nextForUser(20)) << "the ACK of a failure reached the user";
}

TEST_F(ServerTransactionTest, FailureRetransmissionStopsAtTimerHAndTheTransactionEnds)
{
   const auto invite = deliver(request("INVITE", harness.port(), phone.port(), "z9hG4bK-timerh"));
   ASSERT_TRUE(invite);
   reply(*invite, 503);
   // Timer H is 64*T1, 1280 ms here, plus 200 ms slack; with no ACK the transaction must be gone
   // by then and silent.
   phoneHears(64 * 20 + 200);
   EXPECT_EQ(0u, harness.stack().serverTransactionCount());
   EXPECT_EQ(0, countStatus(phoneHears(200), 503));
}

TEST_F(ServerTransactionTest, AckOfA2xxReachesTheUserAndInviteRetransmissionsAreAbsorbed)
{
   const std::string bytes = request("INVITE", harness.port(), phone.port(), "z9hG4bK-ok");
   const auto invite = deliver(bytes);
   ASSERT_TRUE(invite);
   reply(*invite, 200);
   EXPECT_EQ(1, countStatus(phoneHears(60), 200)) << "the stack itself must not retransmit a 2xx";

   // After a 2xx the stack neither resends it nor passes this INVITE copy up.
   phone.sendTo(harness.port(), bytes);
   EXPECT_TRUE(phoneHears(50).empty());
   EXPECT_FALSE(harness.nextForUser(20));

   // The ACK of a 2xx carries a new branch, so no transaction takes it and it reaches the user as
   // a request of its own.
   const auto ack = deliver(request("ACK", harness.port(), phone.port(), "z9hG4bK-ack-of-ok"));
   ASSERT_TRUE(ack);
   EXPECT_EQ(resip::ACK, ack->method());
}

TEST_F(ServerTransactionTest, UserRetransmitsOf2xxStillGoOut)
{
   const auto invite = deliver(request("INVITE", harness.port(), phone.port(), "z9hG4bK-ok2"));
   ASSERT_TRUE(invite);
   std::unique_ptr<resip::SipMessage> ok(resip::Helper::makeResponse(*invite, 200));
   harness.stack().send(*ok);
   harness.stack().send(*ok);
   EXPECT_EQ(2, countStatus(phoneHears(60), 200));
}

TEST_F(ServerTransactionTest, CancelWithoutItsInviteGets481)
{
   // No open INVITE has this branch, so the stack answers 481 itself and the user sees nothing.
   phone.sendTo(harness.port(), request("CANCEL", harness.port(), phone.port(), "z9hG4bK-nothing"));
   EXPECT_EQ(1, countStatus(phoneHears(100), 481));
   EXPECT_FALSE(harness.nextForUser(20));
}

TEST_F(ServerTransactionTest, CancelOfAnOpenInviteReachesTheUser)
{
   ASSERT_TRUE(deliver(request("INVITE", harness.port(), phone.port(), "z9hG4bK-tocancel")));
   // The CANCEL shares the INVITE's branch, which ties it to the open INVITE before it is passed
   // up.
   const auto cancel = deliver(request("CANCEL", harness.port(), phone.port(), "z9hG4bK-tocancel"));
   ASSERT_TRUE(cancel);
   EXPECT_EQ(resip::CANCEL, cancel->method());
   reply(*cancel, 200);
   EXPECT_EQ(1, countStatus(phoneHears(60), 200));
}

TEST_F(ServerTransactionTest, RepeatedNonInviteGetsTheLastResponseAgain)
{
   const std::string bytes = request("OPTIONS", harness.port(), phone.port(), "z9hG4bK-options");
   const auto options = deliver(bytes);
   ASSERT_TRUE(options);
   phone.sendTo(harness.port(), bytes);
   EXPECT_TRUE(phoneHears(50).empty()) << "a non-INVITE without an answer yet is absorbed silently";
   reply(*options, 200);
   EXPECT_EQ(1, countStatus(phoneHears(50), 200));
   // Once answered, each copy of the request gets the stored final response again instead of
   // reaching the user.
   phone.sendTo(harness.port(), bytes);
   EXPECT_EQ(1, countStatus(phoneHears(50), 200));
   EXPECT_FALSE(harness.nextForUser(20));
}

TEST_F(ServerTransactionTest, ResponseWithoutTransactionGoesToTheViasReceivedAndRport)
{
   const std::string bytes = "SIP/2.0 200 OK\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.1:5999;branch=z9hG4bK-gone;received=127.0.0.1;rport=" +
                             std::to_string(phone.port()) +
                             "\r\n"
                             "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>;tag=2\r\n"
                             "Call-ID: stateless\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
   harness.stack().send(*parse(bytes));
   EXPECT_EQ(bytes, phone.receive(500)) << "a relayed response must leave byte for byte";
}

TEST_F(ServerTransactionTest, UnansweredRequestsExpire)
{
   // Each request has its own branch and Call-ID, so all 300 open separate server transactions
   // that nobody answers.
   for (int index = 0; index < 300; ++index)
   {
      phone.sendTo(harness.port(),
                   request("OPTIONS", harness.port(), phone.port(), "z9hG4bK-flood" + std::to_string(index),
                           "flood-" + std::to_string(index)));
      if (index % 50 == 0)
      {
         harness.pump(5);
      }
   }
   harness.pump(100);
   EXPECT_GT(harness.stack().serverTransactionCount(), 250u);
   // The stack must end every unanswered server transaction within 64*T1, 1280 ms here, plus 200
   // ms slack.
   harness.pump(64 * 20 + 200);
   EXPECT_EQ(0u, harness.stack().serverTransactionCount());
}

struct BadRequestCase
{
   const char* name;
   const char* dropLine;  // the header line the phone leaves out
   bool answered;         // a 400 comes back
};

void PrintTo(const BadRequestCase& badCase, std::ostream* out) { *out << badCase.name; }

class BadRequestTest : public ServerTransactionTest, public ::testing::WithParamInterface<BadRequestCase>
{
};

TEST_P(BadRequestTest, IsAnsweredWith400OrDroppedAndNeverReachesTheUser)
{
   std::string bytes = request("INVITE", harness.port(), phone.port(), "z9hG4bK-bad");
   const std::string drop = GetParam().dropLine;
   const auto start = bytes.find(drop);
   ASSERT_NE(std::string::npos, start);
   // For Call-ID the erase runs from the C of Call-ID: through the CRLF closing that line, leaving
   // the other lines whole.
   bytes.erase(start, bytes.find("\r\n", start) + 2 - start);
   phone.sendTo(harness.port(), bytes);
   const auto heard = phoneHears(100);
   EXPECT_EQ(GetParam().answered ? 1 : 0, countStatus(heard, 400));
   EXPECT_FALSE(harness.nextForUser(20));
}

// Without a Via the stack has nowhere to send a 400, so that case expects silence; each other case
// expects exactly one 400.
INSTANTIATE_TEST_SUITE_P(MissingHeaders, BadRequestTest,
                         ::testing::Values(BadRequestCase{"CallId", "Call-ID:", true},
                                           BadRequestCase{"From", "From:", true},
                                           BadRequestCase{"CSeq", "CSeq:", true},
                                           BadRequestCase{"To", "To:", true},
                                           BadRequestCase{"Via", "Via:", false}),
                         [](const ::testing::TestParamInfo<BadRequestCase>& info) { return info.param.name; });

TEST_F(ServerTransactionTest, OversizedGarbageAndHalfDatagramsAreDroppedAndTheStackGoesOn)
{
   const std::string whole = request("OPTIONS", harness.port(), phone.port(), "z9hG4bK-after");
   // The garbage string is built with an explicit length of 10 so its leading NUL byte is kept;
   // the const char* constructor would stop at it.
   const std::string datagrams[] = {
      std::string(9000, 'A'),                   // longer than any SIP datagram the stack reads
      std::string("\x00\x01\x02garbage", 10),   // not text
      whole.substr(0, whole.size() / 2),        // cut in the middle of its headers
      "INVITE sip:x SIP/2.0\r\n\r\n",           // a start line and nothing else
      "\r\n\r\n",                               // keep-alive
   };
   for (const std::string& datagram : datagrams)
   {
      phone.sendTo(harness.port(), datagram);
   }
   harness.pump(100);
   EXPECT_TRUE(harness.received().empty());
   EXPECT_TRUE(deliver(whole)) << "the stack stopped answering after bad datagrams";
}

TEST_F(ServerTransactionTest, MessagesLeftForTheUserWakeTheNextSelectAtOnce)
{
   phone.sendTo(harness.port(), request("OPTIONS", harness.port(), phone.port(), "z9hG4bK-wake1", "wake-1"));
   phone.sendTo(harness.port(), request("OPTIONS", harness.port(), phone.port(), "z9hG4bK-wake2", "wake-2"));
   resip::SipStack& stack = harness.stack();
   // Runs up to 50 select-and-process passes of 20 ms until the stack holds a message for the
   // user.
   for (int pass = 0; pass < 50 && stack.hasMessage() == false; ++pass)
   {
      resip::FdSet fdset;
      stack.buildFdSet(fdset);
      fdset.selectMilliSeconds(20);
      stack.process(fdset);
   }
   // Take one message per pass, as the bridge does; the second must not wait for the time-out.
   std::unique_ptr<resip::Message> first(stack.receiveAny());
   ASSERT_TRUE(first);
   resip::FdSet fdset;
   stack.buildFdSet(fdset);
   const auto before = Clock::now();
   // With the second message still queued, buildFdSet must make this select return at once; 200 ms
   // is far below the 1000 ms time-out.
   fdset.selectMilliSeconds(1000);
   EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(200));
   stack.process(fdset);
   std::unique_ptr<resip::Message> second(stack.receiveAny());
   EXPECT_TRUE(second);
}
