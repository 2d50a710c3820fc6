// What a flood of bad datagrams on the phones' SIP port costs in log lines: each kind names each new
// sender once, and the rest of the kind is counted, not written.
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
   RawPhone first;
   RawPhone second;
   struct Kind
   {
      const char* line;
      std::string datagram;
   };
   const Kind kinds[] = {
      {"Dropped unparsable datagram of ", std::string("\x01\x02\x03 not SIP at all")},
      {"Datagram exceeded max length ", std::string(9000, 'x')},
      {"Dropping message from ", withoutCallId(request("OPTIONS", harness.port(), first.port(), "z9hG4bKflood"))},
   };
   constexpr int Copies = 60;
   for (const Kind& kind : kinds)
   {
      for (int copy = 0; copy < Copies; ++copy)
      {
         first.sendTo(harness.port(), kind.datagram);
         second.sendTo(harness.port(), kind.datagram);
         if (copy % 20 == 19)
         {
            harness.pump(50);
         }
      }
   }
   harness.pump(300);
   for (const Kind& kind : kinds)
   {
      EXPECT_EQ(log.countStarting(kind.line), 2u) << kind.line << "\n" << log.text();
   }
   EXPECT_TRUE(harness.received().empty());
}

}  // namespace
