// A fixed-capacity circular queue of packets. The slots are allocated once, when the ring is built;
// packets are moved in and out, never copied, and a full ring refuses what is pushed.
#pragma once

#include <cstdint>
#include <vector>

#include "resip/Data.h"

namespace ovt
{

class PacketRing
{
 public:
   explicit PacketRing(std::int32_t capacity);

   // Both return false, leaving the packet with the caller, when the ring is full.
   bool pushBack(resip::Data&& packet);
   bool pushFront(resip::Data&& packet);
   // Puts the packet at `index` from the front (at most size()), behind the packets before it.
   bool insert(std::int32_t index, resip::Data&& packet);
   // The front packet, or an empty one when the ring is empty.
   resip::Data pop();
   // The front packet in place; only valid while the ring is not empty.
   resip::Data& front() { return slots[static_cast<std::size_t>(head)]; }

   // Forgets every packet held; the slots keep their storage.
   void clear() { count = 0; }

   std::int32_t size() const { return count; }
   std::int32_t getCapacity() const { return capacity; }
   bool empty() const { return count == 0; }
   bool full() const { return count >= capacity; }

 private:
   std::int32_t capacity;
   std::int32_t head = 0;
   std::int32_t count = 0;
   std::vector<resip::Data> slots;
};

}  // namespace ovt
