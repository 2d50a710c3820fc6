// The library's clock: wall-clock time in microseconds, so a change of the system time moves every
// timer that reads it. Tests may shift it forward to reach long timers without waiting.
#pragma once

#include <cstdint>

namespace resip
{

class ResipClock
{
 public:
   static std::uint64_t getSystemTime();
   static std::uint64_t getTimeMs() { return getSystemTime() / 1000; }

   // Test hook: every later reading is moved by this many microseconds (may be negative).
   static void setOffsetForTesting(std::int64_t microseconds);
   static std::int64_t offsetForTesting();
};

}  // namespace resip
