// The tunnel's time base, all derived from one reading of the library's wall clock (microseconds):
// milliseconds for keep-alive and inactivity timing, tunnel seconds (rounded) for reconnection and
// the UDP channel, whole seconds for connection points, and units of 1.024 s for statistics and the
// secure negotiation.
#pragma once

#include <cstdint>

#include "resip/rutil/ResipClock.h"

namespace ovt
{
namespace TunnelTime
{

inline std::uint64_t nowMs() { return resip::ResipClock::getSystemTime() / 1000; }

inline std::uint32_t tunnelSeconds(std::uint64_t ms) { return static_cast<std::uint32_t>((ms + 500) / 1000); }

inline std::uint64_t wholeSeconds() { return resip::ResipClock::getSystemTime() / 1000000; }

inline std::uint32_t units(std::uint64_t ms) { return static_cast<std::uint32_t>(ms >> 10); }

}  // namespace TunnelTime
}  // namespace ovt
