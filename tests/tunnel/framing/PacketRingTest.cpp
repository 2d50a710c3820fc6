/*
 * Checks a fixed-capacity packet ring by replaying scripted steps and comparing what each one
 * reports. The table-driven test runs every case on a fresh ring of capacity 3 and turns each
 * step's outcome into a string: "1"/"0" for a push, the packet for a pop, "" for an empty result.
 * Those cases cover queue order, front pushes, inserts at an index, wrap-around and full-ring
 * refusals. The second test checks that a refused push leaves the packet with the caller and that
 * clear leaves the ring empty.
 */
#include "tunnel/framing/PacketRing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// One step on a ring of capacity 3: 'b' push back, 'f' push front, '0' to '2' insert at that index,
// 'p' pop, 'i' pop into a buffer, 'd' drop the front; `expect` is the pushed result ("1"/"0") or the popped packet ("" for an empty ring).
struct Step
{
   char op;
   std::string packet;
   std::string expect;
};

TEST(PacketRing, FollowsQueueOrderWithFrontPushesAndWrapAround)
{
   const struct
   {
      const char* name;
      std::vector<Step> steps;
   } cases[] = {
      {"fifo order", {{'b', "a", "1"}, {'b', "b", "1"}, {'p', "", "a"}, {'p', "", "b"}, {'p', "", ""}}},
      {"front push goes first", {{'b', "a", "1"}, {'b', "b", "1"}, {'f', "r", "1"}, {'p', "", "r"}, {'p', "", "a"}}},
      {"full ring refuses both ends",
       {{'b', "a", "1"}, {'b', "b", "1"}, {'b', "c", "1"}, {'b', "d", "0"}, {'f', "e", "0"}, {'p', "", "a"}}},
      {"wraps around",
       {{'b', "a", "1"}, {'b', "b", "1"}, {'p', "", "a"}, {'b', "c", "1"}, {'b', "d", "1"}, {'p', "", "b"},
        {'p', "", "c"}, {'p', "", "d"}, {'p', "", ""}}},
      {"front push on empty ring", {{'f', "x", "1"}, {'f', "y", "1"}, {'p', "", "y"}, {'p', "", "x"}}},
      {"inserts keep the order of what goes ahead",
       {{'b', "a", "1"}, {'0', "m", "1"}, {'1', "n", "1"}, {'2', "o", "0"}, {'p', "", "m"}, {'p', "", "n"},
        {'p', "", "a"}}},
      {"insert across the wrap",
       {{'b', "a", "1"}, {'b', "b", "1"}, {'p', "", "a"}, {'b', "c", "1"}, {'1', "m", "1"}, {'p', "", "b"},
        {'p', "", "m"}, {'p', "", "c"}}},
      {"drop and pop into keep the order",
       {{'b', "a", "1"}, {'b', "b", "1"}, {'b', "c", "1"}, {'d', "", ""}, {'i', "", "b"}, {'b', "d", "1"},
        {'i', "", "c"}, {'i', "", "d"}, {'i', "", ""}, {'d', "", ""}, {'p', "", ""}}},
   };
   // Each step is compared on its own, and the message names the case and step index, so a failure
   // points at the exact operation.
   for (const auto& c : cases)
   {
      // A new ring for each case keeps packets of one case from leaking into the next.
      ovt::PacketRing ring(3);
      int index = 0;
      for (const Step& step : c.steps)
      {
         std::string got;
         if (step.op == 'p')
         {
            // Popping an empty ring yields an empty packet, which is how the "" expectations after
            // the last packet are met.
            const resip::Data packet = ring.pop();
            got = packet.str();
         }
         else if (step.op == 'i')
         {
            // The buffer is seeded with "stale", so an expected packet can only come from popInto
            // having written over it; a false return maps to "" whatever the buffer still holds.
            resip::Data packet("stale");
            got = ring.popInto(packet) ? packet.str() : "";
         }
         else if (step.op == 'd')
         {
            // dropFront reports nothing, so got stays "" and a 'd' step must expect "".
            ring.dropFront();
         }
         else
         {
            resip::Data packet(step.packet);
            bool pushed = false;
            if (step.op == 'b')
            {
               pushed = ring.pushBack(std::move(packet));
            }
            else if (step.op == 'f')
            {
               pushed = ring.pushFront(std::move(packet));
            }
            else
            {
               // The op character '0'..'2' becomes index 0..2; in the inserts case, index 0 puts m
               // ahead of a, index 1 puts n between m and a, and index 2 is refused because m, n
               // and a already fill the ring.
               pushed = ring.insert(step.op - '0', std::move(packet));
            }
            got = pushed ? "1" : "0";
         }
         EXPECT_EQ(got, step.expect) << c.name << ", step " << index;
         ++index;
      }
   }
}

TEST(PacketRing, ClearForgetsPacketsAndRefusedPacketStaysWithCaller)
{
   // Capacity 1 means the second pushBack below finds the ring full.
   ovt::PacketRing ring(1);
   ASSERT_TRUE(ring.pushBack(resip::Data("kept")));
   resip::Data refused("mine");
   EXPECT_FALSE(ring.pushBack(std::move(refused)));
   // The packet was passed as an rvalue, yet it still holds "mine", so a refused push does not
   // consume the caller's bytes.
   EXPECT_EQ(refused, "mine");
   ring.clear();
   EXPECT_TRUE(ring.empty());
   // After clear the ring behaves like a new one: pop gives an empty packet.
   EXPECT_EQ(ring.pop(), "");
}

}  // namespace
