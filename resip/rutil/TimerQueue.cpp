/*
 * Sets the default base intervals and keeps the timer queue. LaterFirst turns the priority_queue
 * into a min-heap on fire time, so only the earliest timer is ever looked at. add() stamps a timer
 * with the clock's current milliseconds plus its duration; callers pass popDue and msTillNextTimer
 * a time from ResipClock::getTimeMs, which is the same base. Timers due at the same time come out
 * in no set order.
 */
#include "resip/rutil/TimerQueue.h"

#include <algorithm>

#include "resip/rutil/ResipClock.h"

namespace resip
{

std::uint64_t Timer::T1 = 500;
std::uint64_t Timer::T2 = 4000;
std::uint64_t Timer::T4 = 5000;
std::uint64_t Timer::TD = 32000;
std::uint64_t Timer::T100 = 80;
std::uint64_t Timer::TC = 180000;
std::uint64_t Timer::TS = 180000;

const char* TransactionTimer::toName(Type type)
{
   switch (type)
   {
      case TimerA: return "Timer A";
      case TimerB: return "Timer B";
      case TimerD: return "Timer D";
      case TimerE: return "Timer E";
      case TimerF: return "Timer F";
      case TimerK: return "Timer K";
      case TimerG: return "Timer G";
      case TimerH: return "Timer H";
      case TimerI: return "Timer I";
      case TimerJ: return "Timer J";
      case TimerL: return "Timer L";
      case TimerM: return "Timer M";
      case TimerTrying: return "Timer Trying";
      case TimerC: return "Timer C";
      case TimerCancel: return "Timer Cancel";
      case TimerStale: return "Timer Stale";
   }
   // Reached only for a value outside the enum.
   return "Timer ?";
}

void TimerQueue::add(TransactionTimer::Type type, const Data& key, std::uint64_t serial, std::uint64_t durationMs)
{
   mTimers.emplace(ResipClock::getTimeMs() + durationMs, type, key, serial, durationMs);
}

std::vector<TransactionTimer> TimerQueue::popDue(std::uint64_t nowMs)
{
   std::vector<TransactionTimer> due;
   // Stops at the first timer not yet due; the heap guarantees that every later one is due later
   // still.
   while (!mTimers.empty() && mTimers.top().getWhen() <= nowMs)
   {
      due.push_back(mTimers.top());
      mTimers.pop();
   }
   return due;
}

std::uint64_t TimerQueue::msTillNextTimer(std::uint64_t nowMs, std::uint64_t ceilingMs) const
{
   if (mTimers.empty())
   {
      return ceilingMs;
   }
   const std::uint64_t when = mTimers.top().getWhen();
   if (when <= nowMs)
   {
      // A timer that is already overdue gives 0, and the unsigned subtraction below is never
      // reached with when < now.
      return 0;
   }
   // Example: now 1000, when 1500 and ceiling 200 gives 200.
   return std::min(when - nowMs, ceilingMs);
}

}  // namespace resip
