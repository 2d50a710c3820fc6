// Packets that one thread produces for the tunnel and the run loop sends: a queue in arrival order
// with an eventfd that wakes the run loop's select when the queue stops being empty. The producer
// never touches the tunnel, so it never waits for the run loop's pass; the run loop drains the queue
// into the tunnel's send path. The buffers circulate: a drained packet's buffer goes back to the
// producer, so a steady stream allocates nothing.
//
// A direct path may stand beside the queue: while nothing waits or is being drained, push offers the
// packet to it first, under the queue's lock, so a packet sent that way never overtakes a queued one
// and the run loop is not woken for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "resip/rutil/Data.h"
#include "tunnel/handoff/DirectSend.h"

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

   // Sends the packets through the direct path when it takes them (all in one write), else queues
   // them in order; each is left empty, holding its own or a spare buffer when one is free.
   void push(resip::Data* packets, std::size_t count);
   void push(resip::Data& packet) { push(&packet, 1); }

   // Called under the queue's lock and never from the draining thread's delivery, with the packets
   // in order; it takes them all or refuses them all. An empty one closes the path. Once this
   // returns, no earlier path is in use.
   using DirectPath = std::function<DirectSend(const resip::Data* packets, std::size_t count)>;
   void setDirectPath(DirectPath path);

   // Hands every queued packet to `deliver`, in the order pushed, outside the lock; one thread drains.
   // Returns how many were taken. Should `deliver` throw, the rest of the taken packets are dropped.
   template <typename Deliver>
   std::size_t drain(Deliver&& deliver)
   {
      // Most passes find nothing: they take no lock.
      if (!takePending())
      {
         return 0;
      }
      const Recycler recycler{*this};
      for (resip::Data& packet : draining)
      {
         deliver(packet);
      }
      return draining.size();
   }

 private:
   // Moves the queue into `draining` and clears the wake-up with it: the event is set exactly while
   // packets wait. False when nothing was taken.
   bool takePending();
   void recycleDrained();
   // True when the direct path took the packet whole or kept its rest (the run loop then woken).
   bool sentDirectly(const resip::Data* packets, std::size_t count);
   void wake();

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
   DirectPath direct;
   // The event is set; with no packet pending it asks the run loop for a pass only. Set under the
   // lock whenever a packet waits, so a drain that finds it clear need not take the lock, which
   // would make the run loop wait for a direct send under way.
   std::atomic<bool> woken{false};
   // Taken packets are being delivered: nothing may go past them.
   bool deliveryUnderway = false;
   // Only the draining thread touches it.
   std::vector<resip::Data> draining;
};

}  // namespace ovt
