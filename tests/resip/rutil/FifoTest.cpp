/*
 * Exercises the library's message queue: adding by raw pointer and by unique_ptr, blocking and
 * timed getNext, and its size queries. The first test checks first-in first-out order and that the
 * caller owns each returned item. The second checks that a timed wait with nothing queued returns
 * null after roughly its timeout. The third checks that several producer threads may interleave
 * freely, yet each producer's own items arrive in the order it added them.
 */
#include "resip/rutil/Fifo.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// The payload records which producer queued it and where it falls in that producer's run, so the
// consumer can check order per producer.
struct Item
{
   int producer;
   int sequence;
};

TEST(Fifo, HandsMessagesBackInOrderAndOwned)
{
   resip::Fifo<Item> fifo;
   EXPECT_TRUE(fifo.empty());
   fifo.add(new Item{0, 1});
   fifo.add(std::make_unique<Item>(Item{0, 2}));
   EXPECT_EQ(2u, fifo.size());
   EXPECT_TRUE(fifo.messageAvailable());
   for (int expected = 1; expected <= 2; ++expected)
   {
      // getNext hands over ownership; wrapping the item at once frees it even when an assertion
      // below returns early.
      const std::unique_ptr<Item> item(fifo.getNext());
      ASSERT_NE(nullptr, item);
      EXPECT_EQ(expected, item->sequence);
   }
   EXPECT_TRUE(fifo.empty());
}

TEST(Fifo, TimedWaitGivesNullWhenNothingComes)
{
   resip::Fifo<Item> fifo;
   const auto before = std::chrono::steady_clock::now();
   EXPECT_EQ(nullptr, fifo.getNext(50));
   // The bound is 45 ms rather than 50 ms, which leaves 5 ms of slack for clock granularity
   // between the two readings.
   EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45));
}

TEST(Fifo, KeepsEachProducersOrderAcrossThreads)
{
   constexpr int kProducers = 4;
   constexpr int kPerProducer = 1000;
   resip::Fifo<Item> fifo;
   std::vector<std::thread> producers;
   for (int p = 0; p < kProducers; ++p)
   {
      producers.emplace_back([&fifo, p] {
         for (int i = 0; i < kPerProducer; ++i)
         {
            fifo.add(std::make_unique<Item>(Item{p, i}));
         }
      });
   }
   std::vector<int> nextExpected(kProducers, 0);
   // Order across producers is unconstrained, so only each producer's next expected sequence is
   // tracked: 4 × 1000 = 4000 items, each producer counting from 0 to 999.
   for (int received = 0; received < kProducers * kPerProducer; ++received)
   {
      // The 5 s timeout turns a lost item into a failed assertion instead of a hung test.
      const std::unique_ptr<Item> item(fifo.getNext(5000));
      ASSERT_NE(nullptr, item) << "after " << received << " messages";
      ASSERT_EQ(nextExpected[item->producer], item->sequence) << "producer " << item->producer;
      ++nextExpected[item->producer];
   }
   for (std::thread& producer : producers)
   {
      producer.join();
   }
   EXPECT_TRUE(fifo.empty());
}

}  // namespace
