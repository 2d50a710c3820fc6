// PacketHandOff between a producing thread and a draining one that waits on its event as the run loop
// does: every packet arrives once and in order, the event wakes the waiter and is cleared by a drain,
// and the buffers go round instead of being made anew; a direct path beside the queue never lets a
// packet overtake a queued one.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocator.h"
#include "tunnel/handoff/PacketHandOff.h"

namespace
{

bool readableWithin(int fd, int timeoutMs)
{
   pollfd entry{fd, POLLIN, 0};
   return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

std::string numbered(int number) { return "RTP0#" + std::to_string(number); }

TEST(PacketHandOff, APushWakesTheWaiterAndADrainClearsTheWakeUp)
{
   ovt::PacketHandOff handOff;
   EXPECT_FALSE(readableWithin(handOff.wakeFd(), 0)) << "nothing queued yet";

   resip::Data packet = "RTP0one";
   handOff.push(packet);
   EXPECT_TRUE(packet.empty()) << "the bytes moved into the queue";
   EXPECT_TRUE(readableWithin(handOff.wakeFd(), 0));

   std::vector<std::string> delivered;
   EXPECT_EQ(handOff.drain([&](const resip::Data& queued) { delivered.push_back(queued.str()); }), 1u);
   EXPECT_EQ(delivered, std::vector<std::string>{"RTP0one"});
   EXPECT_FALSE(readableWithin(handOff.wakeFd(), 0)) << "a drained queue does not wake the loop again";
   EXPECT_EQ(handOff.drain([&](const resip::Data&) { ADD_FAILURE() << "an empty queue delivers nothing"; }), 0u);
}

TEST(PacketHandOff, ADrainedBufferComesBackToTheProducerWithItsRoom)
{
   ovt::PacketHandOff handOff;
   resip::Data packet(std::string(1200, 'x'));
   handOff.push(packet);
   handOff.drain([](const resip::Data&) {});

   handOff.push(packet);  // an empty packet, to take a spare buffer in return
   EXPECT_TRUE(packet.empty());
   EXPECT_GE(packet.str().capacity(), 1200u) << "the drained buffer is handed back, not a new one";
}

// Out of memory while the run loop drains: giving the drained buffers back to the producer happens in a
// destructor and must allocate nothing, or the process would end in std::terminate.
TEST(PacketHandOff, GivingDrainedBuffersBackNeedsNoMemory)
{
   ovt::PacketHandOff handOff;
   for (int count = 0; count < 3; ++count)
   {
      resip::Data packet = "RTP0";
      handOff.push(packet);
   }
   std::size_t delivered = 0;
   {
      const memorytest::AllocationFailure noMemory(0);
      delivered = handOff.drain([](const resip::Data&) {});
   }
   EXPECT_EQ(delivered, 3u);
   resip::Data next;
   handOff.push(next);
   EXPECT_TRUE(next.empty());
}

// A send that throws in the middle of a drain (the run loop's guard catches it) costs the packets of
// that drain only: later drains deliver what came after, once, and never the old ones again.
TEST(PacketHandOff, ADeliveryThatThrowsDropsTheRestOfItsDrainOnly)
{
   ovt::PacketHandOff handOff;
   for (const char* text : {"RTP0a", "RTP0b", "RTP0c"})
   {
      resip::Data packet = text;
      handOff.push(packet);
   }
   std::vector<std::string> delivered;
   const auto record = [&](const resip::Data& packet) { delivered.push_back(packet.str()); };
   EXPECT_THROW(handOff.drain([&](const resip::Data& packet) {
      record(packet);
      if (packet == "RTP0b")
      {
         throw std::runtime_error("send failed");
      }
   }),
                std::runtime_error);

   resip::Data later = "RTP0d";
   handOff.push(later);
   handOff.drain(record);
   handOff.drain(record);
   EXPECT_EQ(delivered, (std::vector<std::string>{"RTP0a", "RTP0b", "RTP0d"}));
}

// The producer pushes in bursts and pauses; the consumer sleeps in poll on the event (bounded) and
// drains whenever woken, as the run loop does. A lost wake-up would leave packets queued at the end.
TEST(PacketHandOff, EveryPacketOfAnotherThreadArrivesOnceAndInOrder)
{
   constexpr int PacketCount = 20000;
   ovt::PacketHandOff handOff;
   std::thread producer([&handOff] {
      resip::Data packet;
      for (int number = 0; number < PacketCount; ++number)
      {
         packet = numbered(number).c_str();
         handOff.push(packet);
         if (number % 500 == 499)
         {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
         }
      }
   });

   std::vector<std::string> delivered;
   delivered.reserve(PacketCount);
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   while (static_cast<int>(delivered.size()) < PacketCount && std::chrono::steady_clock::now() < deadline)
   {
      if (readableWithin(handOff.wakeFd(), 1000))
      {
         handOff.drain([&](const resip::Data& packet) { delivered.push_back(packet.str()); });
      }
   }
   producer.join();

   ASSERT_EQ(delivered.size(), static_cast<std::size_t>(PacketCount)) << "packets were lost or a wake-up missed";
   for (int number = 0; number < PacketCount; ++number)
   {
      ASSERT_EQ(delivered[static_cast<std::size_t>(number)], numbered(number)) << "at " << number;
   }
   EXPECT_FALSE(readableWithin(handOff.wakeFd(), 0));
}

}  // namespace

namespace
{
// A direct path that answers as told and records what it took.
struct ScriptedPath
{
   ovt::DirectSend answer = ovt::DirectSend::Refused;
   std::vector<std::string> offered;
   std::vector<std::string> taken;

   ovt::PacketHandOff::DirectPath path()
   {
      return [this](const resip::Data* packets, std::size_t count) {
         for (std::size_t index = 0; index < count; ++index)
         {
            offered.push_back(packets[index].str());
            if (answer != ovt::DirectSend::Refused)
            {
               taken.push_back(packets[index].str());
            }
         }
         return answer;
      };
   }
};
}  // namespace

TEST(PacketHandOff, APacketNeverOvertakesOneStillQueuedOrBeingDelivered)
{
   ovt::PacketHandOff handOff;
   ScriptedPath direct;
   handOff.setDirectPath(direct.path());
   const auto push = [&handOff](const std::string& bytes) {
      resip::Data packet(bytes);
      handOff.push(packet);
      EXPECT_TRUE(packet.empty());
   };

   push("RTP0a");  // refused: queued
   direct.answer = ovt::DirectSend::Sent;
   push("RTP0b");  // "a" waits: queued without being offered
   std::vector<std::string> delivered;
   handOff.drain([&](const resip::Data& packet) {
      delivered.push_back(packet.str());
      if (packet == "RTP0a")
      {
         push("RTP0c");  // "b" is still being delivered: queued
      }
   });
   push("RTP0d");  // "c" waits: queued
   handOff.drain([&](const resip::Data& packet) { delivered.push_back(packet.str()); });
   push("RTP0e");  // nothing waits: direct

   EXPECT_EQ(delivered, (std::vector<std::string>{"RTP0a", "RTP0b", "RTP0c", "RTP0d"}));
   EXPECT_EQ(direct.offered, (std::vector<std::string>{"RTP0a", "RTP0e"}));
   EXPECT_EQ(direct.taken, std::vector<std::string>{"RTP0e"});
   EXPECT_FALSE(readableWithin(handOff.wakeFd(), 0)) << "a direct send wakes nobody";

   handOff.setDirectPath(nullptr);
   push("RTP0f");
   EXPECT_EQ(direct.offered.size(), 2u) << "a closed path is offered nothing";
}

// A producer's batch is one write when the path takes it, or waits whole and in order when it does not.
TEST(PacketHandOff, ABatchIsOfferedWholeAndQueuedInOrder)
{
   ovt::PacketHandOff handOff;
   ScriptedPath direct;
   handOff.setDirectPath(direct.path());
   std::vector<resip::Data> batch{resip::Data("RTP0a"), resip::Data("RTP0b"), resip::Data("RTP0c")};
   std::size_t offers = 0;
   handOff.setDirectPath([&](const resip::Data* packets, std::size_t count) {
      ++offers;
      return direct.path()(packets, count);
   });

   handOff.push(batch.data(), batch.size());  // refused: all three queued
   EXPECT_EQ(offers, 1u);
   EXPECT_TRUE(readableWithin(handOff.wakeFd(), 0));
   std::vector<std::string> delivered;
   EXPECT_EQ(handOff.drain([&](const resip::Data& packet) { delivered.push_back(packet.str()); }), 3u);
   EXPECT_EQ(delivered, (std::vector<std::string>{"RTP0a", "RTP0b", "RTP0c"}));

   direct.answer = ovt::DirectSend::Sent;
   batch = {resip::Data("RTP0d"), resip::Data("RTP0e")};
   handOff.push(batch.data(), batch.size());
   EXPECT_EQ(offers, 2u) << "one offer for the whole batch";
   EXPECT_EQ(direct.taken, (std::vector<std::string>{"RTP0d", "RTP0e"}));
   EXPECT_TRUE(batch[0].empty() && batch[1].empty());
   EXPECT_EQ(handOff.drain([](const resip::Data&) { ADD_FAILURE() << "sent, not queued"; }), 0u);
   handOff.setDirectPath(nullptr);
}

TEST(PacketHandOff, ARestLeftForTheRunLoopWakesItAndADrainClearsTheWakeUp)
{
   ovt::PacketHandOff handOff;
   ScriptedPath direct;
   direct.answer = ovt::DirectSend::RestQueued;
   handOff.setDirectPath(direct.path());
   resip::Data packet("RTP0partly");
   handOff.push(packet);
   EXPECT_TRUE(packet.empty());
   EXPECT_TRUE(readableWithin(handOff.wakeFd(), 0));
   EXPECT_EQ(handOff.drain([](const resip::Data&) { ADD_FAILURE() << "the packet was sent, not queued"; }), 0u);
   EXPECT_FALSE(readableWithin(handOff.wakeFd(), 0)) << "the wake-up is cleared, or the run loop would spin";
}
