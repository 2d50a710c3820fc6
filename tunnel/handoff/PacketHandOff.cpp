// The packet queue toward the tunnel: the lock guards the queue, the spare buffers, the direct path
// and the event's count. It is held for a move or a swap, at most one event write or read, and one
// direct send that never waits; never across the run loop's delivery, and not at all by a drain that
// finds nothing waiting.
#include "tunnel/handoff/PacketHandOff.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace ovt
{

PacketHandOff::PacketHandOff() : eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
   if (eventFd < 0)
   {
      throw std::runtime_error("Can not create the RTP hand-off's event");
   }
   // Drained buffers go back in a destructor (the drain's Recycler), which must not allocate.
   spare.reserve(MaxSpare);
}

PacketHandOff::~PacketHandOff() { ::close(eventFd); }

void PacketHandOff::setDirectPath(DirectPath path)
{
   const std::lock_guard<std::mutex> lock(mutex);
   direct = std::move(path);
}

void PacketHandOff::push(resip::Data* packets, std::size_t count)
{
   if (count == 0)
   {
      return;
   }
   const std::lock_guard<std::mutex> lock(mutex);
   if (sentDirectly(packets, count))
   {
      // The buffers stay with the producer.
      for (std::size_t index = 0; index < count; ++index)
      {
         packets[index].clear();
      }
      return;
   }
   // One wake-up per batch: while packets wait, the run loop is already due to come.
   if (pending.empty())
   {
      wake();
   }
   for (std::size_t index = 0; index < count; ++index)
   {
      resip::Data& packet = packets[index];
      pending.push_back(std::move(packet));
      if (spare.empty())
      {
         packet = resip::Data();
      }
      else
      {
         packet = std::move(spare.back());
         spare.pop_back();
      }
   }
}

bool PacketHandOff::sentDirectly(const resip::Data* packets, std::size_t count)
{
   if (!direct || !pending.empty() || deliveryUnderway)
   {
      return false;
   }
   switch (direct(packets, count))
   {
      case DirectSend::Sent:
         return true;
      case DirectSend::RestQueued:
         wake();
         return true;
      case DirectSend::Refused:
         break;
   }
   return false;
}

void PacketHandOff::wake()
{
   if (woken)
   {
      return;
   }
   const std::uint64_t one = 1;
   (void)!::write(eventFd, &one, sizeof(one));
   woken = true;
}

bool PacketHandOff::takePending()
{
   if (!woken.load(std::memory_order_acquire))
   {
      return false;
   }
   const std::lock_guard<std::mutex> lock(mutex);
   if (woken)
   {
      std::uint64_t count = 0;
      (void)!::read(eventFd, &count, sizeof(count));
      woken = false;
   }
   if (pending.empty())
   {
      return false;
   }
   draining.swap(pending);
   deliveryUnderway = true;
   return true;
}

void PacketHandOff::recycleDrained()
{
   const std::lock_guard<std::mutex> lock(mutex);
   for (resip::Data& packet : draining)
   {
      if (spare.size() == MaxSpare)
      {
         break;
      }
      packet.clear();
      spare.push_back(std::move(packet));
   }
   draining.clear();
   deliveryUnderway = false;
}

}  // namespace ovt
