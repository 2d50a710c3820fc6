/*
 * Reads wall-clock time as microseconds since the epoch and adds a process-wide offset. The offset
 * is kept in an atomic, so the test hook can set it while other threads read the clock.
 */
#include "resip/rutil/ResipClock.h"

#include <atomic>
#include <chrono>

namespace resip
{

namespace
{
std::atomic<std::int64_t> gOffsetMicroseconds{0};
}

std::uint64_t ResipClock::getSystemTime()
{
   const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
   const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
   return static_cast<std::uint64_t>(micros + gOffsetMicroseconds.load());
}

void ResipClock::setOffsetForTesting(std::int64_t microseconds) { gOffsetMicroseconds.store(microseconds); }

std::int64_t ResipClock::offsetForTesting() { return gOffsetMicroseconds.load(); }

}  // namespace resip
