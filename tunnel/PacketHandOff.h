// Packets that one thread produces for the tunnel and the run loop sends: a queue in arrival order
// with an eventfd that wakes the run loop's select when the queue stops being empty. The producer
// never touches the tunnel, so it never waits for the run loop's pass; the run loop drains the queue
// into the tunnel's send path. The buffers circulate: a drained packet's buffer goes back to the
// producer, so a steady stream allocates nothing.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "resip/rutil/Data.h"

namespace ovt
{

class PacketHandOff
{
 public:
   PacketHandOff();
   ~PacketHandOff();
   PacketHandOff(const PacketHandOff&) = delete;
   PacketHandOff& operator=(const PacketHandOff&) = delete;

   // Readable while packets wait; the run loop selects on it.
   int wakeFd() const { return eventFd; }

   // Queues the packet's bytes; `packet` is left empty, holding a spare buffer when one is free.
   void push(resip::Data& packet);

   // Hands every queued packet to `deliver`, in the order pushed, outside the lock; one thread drains.
   // Returns how many were taken. Should `deliver` throw, the rest of the taken packets are dropped.
   template <typename Deliver>
   std::size_t drain(Deliver&& deliver)
   {
      takePending();
      const Recycler recycler{*this};
      for (resip::Data& packet : draining)
      {
         deliver(packet);
      }
      return draining.size();
   }

 private:
   // Moves the queue into `draining` and clears the wake-up with it: the event is set exactly while
   // packets wait.
   void takePending();
   void recycleDrained();

   struct Recycler
   {
      PacketHandOff& owner;
      ~Recycler() { owner.recycleDrained(); }
   };

   // Spare buffers kept at most; a burst beyond it frees what it made.
   static constexpr std::size_t MaxSpare = 64;

   int eventFd = -1;
   std::mutex mutex;
   std::vector<resip::Data> pending;
   std::vector<resip::Data> spare;
   // Only the draining thread touches it.
   std::vector<resip::Data> draining;
};

}  // namespace ovt
