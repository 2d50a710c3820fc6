// The packet queue toward the tunnel: the lock guards the queue, the spare buffers and the event's
// count, and is held for a move or a swap and at most one event write or read, never across a send.
#include "tunnel/PacketHandOff.h"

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
}

PacketHandOff::~PacketHandOff() { ::close(eventFd); }

void PacketHandOff::push(resip::Data& packet)
{
   const std::lock_guard<std::mutex> lock(mutex);
   // One wake-up per batch: while packets wait, the run loop is already due to come.
   if (pending.empty())
   {
      const std::uint64_t one = 1;
      (void)!::write(eventFd, &one, sizeof(one));
   }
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

void PacketHandOff::takePending()
{
   const std::lock_guard<std::mutex> lock(mutex);
   if (pending.empty())
   {
      return;
   }
   std::uint64_t count = 0;
   (void)!::read(eventFd, &count, sizeof(count));
   draining.swap(pending);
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
}

}  // namespace ovt
