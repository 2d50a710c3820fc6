// The session counters are shared by every bridge, and the sessions of different bridges are made
// and dropped on different threads: every session still gets its own number and the count comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "BridgeTestAccess.h"
#include "CallTestSupport.h"

namespace
{

TEST(SessionCounters, BridgesOnTwoThreadsNumberAndCountTheirSessionsWithoutLosingAny)
{
   tunneltest::LogCapture log{resip::Log::Debug};
   const auto bridgeA = calltest::testBridge();
   const auto bridgeB = calltest::testBridge();
   const std::int32_t liveBefore = ovt::CallSession::liveCount.load();
   constexpr std::size_t kPerThread = 300;

   auto makeAndDrop = [](ovt::Bridge& bridge, std::vector<std::uint32_t>& ids) {
      std::vector<std::shared_ptr<ovt::CallSession>> held;
      for (std::size_t i = 0; i < kPerThread; ++i)
      {
         held.push_back(std::make_shared<ovt::CallSession>(bridge, ovt::BridgeTestAccess::media(bridge)));
         ids.push_back(held.back()->id);
         if (i % 3 == 2)
         {
            held.erase(held.begin());
         }
      }
   };
   std::vector<std::uint32_t> idsA;
   std::vector<std::uint32_t> idsB;
   std::thread first(makeAndDrop, std::ref(*bridgeA), std::ref(idsA));
   std::thread second(makeAndDrop, std::ref(*bridgeB), std::ref(idsB));
   first.join();
   second.join();

   std::vector<std::uint32_t> all(idsA);
   all.insert(all.end(), idsB.begin(), idsB.end());
   std::sort(all.begin(), all.end());
   EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end())) << "two sessions got the same number";
   EXPECT_EQ(2 * kPerThread, all.size());
   EXPECT_EQ(liveBefore, ovt::CallSession::liveCount.load());
   EXPECT_EQ(2 * kPerThread, log.countStarting("Created CallSession("));
   EXPECT_EQ(2 * kPerThread, log.countStarting("Deleted CallSession("));
}

}  // namespace
