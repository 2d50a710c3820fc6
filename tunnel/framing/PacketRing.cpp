/*
 * Stores packets in a circular array of slots: head marks the front, and (head + i) % capacity
 * locates the i-th packet. Pushes swap the caller's buffer into a slot, and pops swap or move it
 * back out, so count alone bounds every operation.
 */
#include "tunnel/framing/PacketRing.h"

#include <utility>

namespace ovt
{

// A capacity of zero or less becomes 1, so the modulo arithmetic never divides by zero.
PacketRing::PacketRing(std::int32_t capacity)
   : capacity(capacity > 0 ? capacity : 1),
     slots(static_cast<std::size_t>(this->capacity))
{
}

bool PacketRing::pushBack(resip::Data&& packet)
{
   if (full())
   {
      return false;
   }
   place((head + count) % capacity, packet);
   ++count;
   return true;
}

bool PacketRing::pushFront(resip::Data&& packet)
{
   if (full())
   {
      return false;
   }
   // Adding capacity - 1 steps back one slot without a negative remainder: with capacity 4 and
   // head 0, head becomes 3.
   head = (head + capacity - 1) % capacity;
   place(head, packet);
   ++count;
   return true;
}

bool PacketRing::insert(std::int32_t index, resip::Data&& packet)
{
   if (!pushBack(std::move(packet)))
   {
      return false;
   }
   // Walks the new packet forward, one neighbour at a time.
   for (std::int32_t position = count - 1; position > index && position > 0; --position)
   {
      // Example: count is 3 after the push and index is 1, so position 2 swaps slots 2 and 1, and
      // the packet stops at index 1. An index of count - 1 or more swaps nothing.
      std::swap(slots[static_cast<std::size_t>((head + position) % capacity)],
                slots[static_cast<std::size_t>((head + position - 1) % capacity)]);
   }
   return true;
}

void PacketRing::place(std::int32_t slot, resip::Data& packet)
{
   resip::Data& target = slots[static_cast<std::size_t>(slot)];
   std::swap(target, packet);
   packet.clear();
}

bool PacketRing::popInto(resip::Data& packet)
{
   if (empty())
   {
      return false;
   }
   std::swap(packet, slots[static_cast<std::size_t>(head)]);
   dropFront();
   return true;
}

void PacketRing::dropFront()
{
   if (empty())
   {
      return;
   }
   slots[static_cast<std::size_t>(head)].clear();
   head = (head + 1) % capacity;
   --count;
}

resip::Data PacketRing::pop()
{
   if (empty())
   {
      return resip::Data();
   }
   // Unlike popInto, the slot's buffer leaves with the returned packet.
   --count;
   resip::Data packet = std::move(slots[static_cast<std::size_t>(head)]);
   slots[static_cast<std::size_t>(head)].clear();
   head = (head + 1) % capacity;
   return packet;
}

}  // namespace ovt
