// What a flood of bad datagrams on the phones' SIP port costs in log lines: each kind names each new
// sender once, and the rest of the kind is counted, not written; only a request that can be answered
// is answered.
#include <gtest/gtest.h>

#include <string>

#include "StackHarness.h"
#include "support/LogCapture.h"

using namespace sipstack_test;

namespace
{

std::string withoutCallId(std::string text)
{
   const std::size_t start = text.find("Call-ID: ");
   return text.erase(start, text.find("\r\n", start) + 2 - start);
}

TEST(DatagramFlood, EachKindNamesEachSenderOnceAndCountsTheRest)
{
   tunneltest::LogCapture log(resip::Log::Info);
   StackHarness harness;
   struct Kind
   {
      const char* line;
      std::string datagram;
      bool answered;  // a 400 goes back for each
   };
   const Kind kinds[] = {
      {"Dropped unparsable datagram of ", std::string("\x01\x02\x03 not SIP at all"), false},
      {"Datagram exceeded max length ", std::string(9000, 'x'), false},
      {"Dropping message from ", withoutCallId(request("OPTIONS", harness.port(), 5060, "z9hG4bKflood")), true},
      // No Via to answer to, and nothing more to say than that the request was dropped: a request
      // line alone, or one whose Via does not read.
      {"Dropping message from ", "OPTIONS sip:x@127.0.0.1 SIP/2.0\r\n\r\n", false},
      {"Dropping message from ", "OPTIONS sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/ ;branch=z9hG4bK1\r\n\r\n", false},
      // Whole messages that no transaction takes.
      {"Stray response dropped: ", answer(request("OPTIONS", 5060, harness.port(), "z9hG4bKstray"), 200), false},
      {"CANCEL matches no INVITE, answering 481: ", request("CANCEL", harness.port(), 5060, "z9hG4bKalone"), true},
   };
   constexpr int Copies = 60;
   for (const Kind& kind : kinds)
   {
      // New senders for each kind: a sender already named by another kind's line is only counted.
      const RawPhone first;
      const RawPhone second;
      const std::size_t linesBefore = log.lines().size();
      for (int copy = 0; copy < Copies; ++copy)
      {
         first.sendTo(harness.port(), kind.datagram);
         second.sendTo(harness.port(), kind.datagram);
         if (copy % 20 == 19)
         {
            harness.pump(50);
         }
      }
      harness.pump(300);
      // The kind's own line once per sender, and at most the message reader's line (written once in
      // the process, then counted) beside it: nothing that grows with the copies.
      const std::vector<tunneltest::LogLine> lines = log.lines();
      std::size_t named = 0;
      for (std::size_t index = linesBefore; index < lines.size(); ++index)
      {
         named += lines[index].message.rfind(kind.line, 0) == 0 ? 1 : 0;
      }
      EXPECT_EQ(2u, named) << kind.line << "\n" << log.text();
      EXPECT_LE(lines.size() - linesBefore, 3u) << kind.line << "\n" << log.text();
      // The answers go back to the source, whatever port the Via names.
      EXPECT_EQ(kind.answered ? std::size_t(Copies) : 0u, first.receiveAll(100).size()) << kind.line;
   }
   EXPECT_TRUE(harness.received().empty());
}

}  // namespace
