// Requests the transport refuses are answered over UDP, so the phone stops retransmitting; an
// invalid ACK or response is dropped. Nothing of them reaches the user.
#include <gtest/gtest.h>

#include "StackHarness.h"

using namespace sipstack_test;

namespace
{

struct InvalidCase
{
   const char* name;
   const char* method;
   const char* from;  // replaced in the phone's request (first occurrence)
   const char* to;
   int answer;            // 0: dropped without an answer
   const char* reason;    // expected in the reason phrase
};

void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.name; }

class InvalidRequestTest : public ::testing::TestWithParam<InvalidCase>
{
 protected:
   ShortTimers timers{20};
   StackHarness harness;
   RawPhone phone;
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
   const std::size_t at = text.find(from);
   return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

TEST_P(InvalidRequestTest, IsAnsweredWithItsStatusOrDropped)
{
   const InvalidCase& c = GetParam();
   const std::string bytes = replaced(request(c.method, harness.port(), phone.port(), "z9hG4bK-invalid"), c.from, c.to);
   ASSERT_FALSE(bytes.empty()) << c.from;
   phone.sendTo(harness.port(), bytes);
   const auto heard = phoneHears(harness, phone, 100);
   EXPECT_FALSE(harness.nextForUser(20)) << "an invalid message reached the user";
   if (c.answer == 0)
   {
      EXPECT_TRUE(heard.empty());
      return;
   }
   ASSERT_EQ(1u, heard.size());
   EXPECT_EQ(c.answer, statusOf(heard.front()));
   EXPECT_NE(std::string::npos, firstLine(heard.front()).find(c.reason)) << firstLine(heard.front());
   // The answer reaches the phone's transaction: its Via, From, Call-ID and CSeq come back.
   const auto response = parse(heard.front());
   const resip::SipMessage& view = *response;
   const std::unique_ptr<const resip::SipMessage> sent = resip::SipMessage::makeKeepingInvalid(bytes, true);
   EXPECT_EQ(resip::Data("-invalid"), view.getTransactionId());
   EXPECT_EQ(resip::Data("call-1"), view.header(resip::h_CallId).value());
   EXPECT_EQ(sent->header(resip::h_CSeq).methodName(), view.header(resip::h_CSeq).methodName());
   EXPECT_EQ(resip::Data("from-tag"), view.header(resip::h_From).param(resip::p_tag));
}

INSTANTIATE_TEST_SUITE_P(
   Refused, InvalidRequestTest,
   ::testing::Values(
      InvalidCase{"OtherVersion", "OPTIONS", "SIP/2.0\r\n", "SIP/3.0\r\n", 505, "Version Not Supported"},
      InvalidCase{"ContentLengthBeyondTheBody", "INVITE", "Content-Length: 0", "Content-Length: 20", 400,
                  "Content-Length"},
      InvalidCase{"CSeqMethodOfAnother", "INVITE", "CSeq: 1 INVITE", "CSeq: 1 BYE", 400, "CSeq"},
      InvalidCase{"TwoCallIds", "OPTIONS", "Max-Forwards:", "Call-ID: other\r\nMax-Forwards:", 400, "Call-ID"},
      InvalidCase{"TwoCSeqs", "OPTIONS", "Max-Forwards:", "CSeq: 2 OPTIONS\r\nMax-Forwards:", 400, "CSeq"},
      InvalidCase{"TwoFroms", "OPTIONS", "Max-Forwards:", "From: <sip:x@127.0.0.1>;tag=2\r\nMax-Forwards:", 400,
                  "From"},
      InvalidCase{"TwoTos", "OPTIONS", "Max-Forwards:", "t: <sip:y@127.0.0.1>\r\nMax-Forwards:", 400, "To"},
      InvalidCase{"TwoMaxForwards", "OPTIONS", "Max-Forwards: 70", "Max-Forwards: 70\r\nMax-Forwards: 70", 400,
                  "Max-Forwards"},
      InvalidCase{"TwoContentLengths", "OPTIONS", "Max-Forwards:", "Content-Length: 0\r\nMax-Forwards:", 400,
                  "Content-Length"},
      InvalidCase{"AckIsNeverAnswered", "ACK", "SIP/2.0\r\n", "SIP/3.0\r\n", 0, ""},
      InvalidCase{"UnframeableIsDropped", "OPTIONS", "Max-Forwards: 70", "Max-Forwards 70", 0, ""}),
   [](const ::testing::TestParamInfo<InvalidCase>& info) { return info.param.name; });

// RFC 3261 §8.2.6.2: the answer carries the request's From, To, Call-ID and CSeq. One that this
// library cannot read goes back as it came, not left out: the phone may read it, and without it
// (a CSeq above all) the answer matches no transaction of the phone's.
TEST(InvalidRequestTest, UnreadableHeadersGoBackAsTheyCame)
{
   ShortTimers timers{20};
   StackHarness harness;
   RawPhone phone;
   const struct
   {
      const char* line;
      const char* unreadable;
      const char* repeat;  // a second line of a header that takes one value: the answer has one only
   } cases[] = {
      {"From: <sip:phone@127.0.0.1>;tag=from-tag", "From: <sip:phone@127.0.0.1>;t\xff" "ag=from-tag", nullptr},
      {"From: <sip:phone@127.0.0.1>;tag=from-tag", "From: x:y>;tag=from-tag", nullptr},
      {"To: <sip:service@127.0.0.1>", "To: <sip:service@127.0.0.1", nullptr},
      {"CSeq: 1 OPTIONS", "CSeq: one OPTIONS", nullptr},
      {"Call-ID: call-1", "Call-ID: call-1 x", "Call-ID: call-2"},
      {"CSeq: 1 OPTIONS", "CSeq: one OPTIONS", "CSeq: 2 OPTIONS"},
   };
   for (const auto& c : cases)
   {
      const std::string lines = c.repeat ? std::string(c.unreadable) + "\r\n" + c.repeat : c.unreadable;
      const std::string bytes =
         replaced(request("OPTIONS", harness.port(), phone.port(), "z9hG4bK-unread"), c.line, lines);
      ASSERT_FALSE(bytes.empty()) << c.line;
      phone.sendTo(harness.port(), bytes);
      const auto heard = phoneHears(harness, phone, 100);
      ASSERT_EQ(1u, heard.size()) << c.unreadable;
      EXPECT_EQ(400, statusOf(heard.front()));
      EXPECT_NE(std::string::npos, heard.front().find(std::string("\r\n") + c.unreadable + "\r\n")) << heard.front();
      for (const char* kept : {"Call-ID: call-1", ";branch=z9hG4bK-unread;"})
      {
         EXPECT_NE(std::string::npos, heard.front().find(kept)) << heard.front();
      }
      if (c.repeat)
      {
         EXPECT_EQ(std::string::npos, heard.front().find(c.repeat)) << heard.front();
      }
      // The reason phrase names the header, in printable text only.
      const std::string status = firstLine(heard.front());
      EXPECT_EQ(std::string::npos, status.find('\xff')) << status;
   }
}

// A response the stack cannot read is dropped (answering a response would start a loop); its
// transaction still takes the valid one that follows.
TEST(InvalidResponseTest, IsDroppedInSilence)
{
   ShortTimers timers{20};
   StackHarness harness;
   RawPhone phone;
   const std::string options = "OPTIONS sip:phone@127.0.0.1:" + std::to_string(phone.port()) +
                               " SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(harness.port()) +
                               ";branch=z9hG4bK-resp\r\n"
                               "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: r-1\r\n"
                               "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
   harness.stack().send(parse(options));
   const std::string sent = phone.receive(500);
   ASSERT_EQ("OPTIONS", methodOf(sent));
   const std::string ok = answer(sent, 200);
   for (const std::string& bytes : {replaced(ok, "Content-Length: 0", "Content-Length: 9"),
                                    replaced(ok, "CSeq:", "To: <sip:c@127.0.0.1>\r\nCSeq:")})
   {
      ASSERT_FALSE(bytes.empty());
      phone.sendTo(harness.port(), bytes);
      EXPECT_FALSE(harness.nextForUser(60)) << bytes;
   }
   EXPECT_EQ(0, statusOf(phone.receive(0))) << "a response was answered";
   phone.sendTo(harness.port(), ok);
   const auto passed = harness.nextForUser(200);
   ASSERT_TRUE(passed);
   EXPECT_EQ(200, passed->header(resip::h_StatusLine).statusCode());
}

}  // namespace
