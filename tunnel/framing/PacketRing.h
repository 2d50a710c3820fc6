// A fixed-capacity circular queue of packets. The slots are allocated once, when the ring is built;
// packets are swapped in and out, never copied, so the byte buffers go round between the ring and its
// users without new allocations; a full ring refuses what is pushed.
#pragma once

#include <cstdint>
#include <vector>

#include "resip/rutil/Data.h"

namespace ovt
{

class PacketRing
{
 public:
   explicit PacketRing(std::int32_t capacity);

   // Both return false, leaving the packet with the caller, when the ring is full; otherwise the caller's
   // object is left empty (holding a spare buffer).
   bool pushBack(resip::Data&& packet);
   bool pushFront(resip::Data&& packet);
   // Puts the packet at `index` from the front (at most size()), behind the packets before it.
   bool insert(std::int32_t index, resip::Data&& packet);
   // The front packet, or an empty one when the ring is empty.
   resip::Data pop();
   // Swaps the front packet into `packet` (false, `packet` untouched, when the ring is empty).
   bool popInto(resip::Data& packet);
   // Forgets the front packet; its slot keeps the buffer for the next push.
   void dropFront();
   // The front packet in place; only valid while the ring is not empty.
   resip::Data& front() { return slots[static_cast<std::size_t>(head)]; }
   const resip::Data& front() const { return slots[static_cast<std::size_t>(head)]; }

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
   // Swaps the packet into the slot; the caller's object gets the slot's buffer, emptied.
   void place(std::int32_t slot, resip::Data& packet);

   std::vector<resip::Data> slots;
};

}  // namespace ovt
