// The one thread that runs a bridge's passes. A bridge shares nothing with another thread through its
// own state: the RTP thread reaches only the media relay (its own lock) and the tunnel's direct path
// (the hand-off's lock), and the run loop meets every tunnel failure itself. So the bridge takes no
// lock; instead each pass, and each tunnel report, checks that it runs on the thread of the first pass.
// Start-up and the stop run before and after the passes, on whichever thread the application uses.
#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace ovt
{

class RunLoopThread
{
 public:
   // The first call adopts its thread; later calls must come from it (checked in debug builds).
   void check()
   {
      const std::thread::id caller = std::this_thread::get_id();
      std::thread::id expected{};
      if (!owner.compare_exchange_strong(expected, caller))
      {
         assert(expected == caller && "a bridge's pass or tunnel report off its run loop's thread");
      }
   }

 private:
   std::atomic<std::thread::id> owner{};
};

}  // namespace ovt
