// The statistics block a tunnel logs periodically and at every failure.
#pragma once

#include <cstdint>
#include <string>

namespace ovt
{

struct TunnelStatistics
{
   std::uint32_t keepAlivesReceived = 0;
   std::uint32_t keepAlivesSent = 0;
   std::uint64_t lastReceive = 0;  // ms; 0 = nothing received yet
   std::uint64_t lastSend = 0;     // ms; 0 = nothing sent yet
   std::uint64_t bytesIn = 0;
   std::uint64_t bytesOut = 0;
};

// "=== Statistics:\n  Keep-alives: ..." with the ages of the last transfers seen from `nowMs`; a time
// later than now prints as 0 ms ago.
std::string formatStatistics(const TunnelStatistics& stats, std::uint64_t nowMs);

}  // namespace ovt
