// When the RTP thread gathers media before its next read. Dense media is gathered for a moment, so
// that one wake-up, one read per socket and one write into the tunnel carry several datagrams, and
// their echoes come back together: a thread woken for every datagram of a busy bridge spends most of
// its time being woken. Media is dense when, at the rate of the last wake-up, at least three
// datagrams come in that moment; sparser media is never held, since gathering would only delay it.
// Gathering adds at most its own time to a datagram's way into the tunnel.
#pragma once

#include <chrono>

namespace ovt
{
namespace MediaGathering
{

constexpr std::chrono::microseconds GatherFor(100);
constexpr int DenseDatagrams = 3;

// `datagrams` read at a wake-up that came `sincePreviousWakeUp` after the one before.
inline bool dense(int datagrams, std::chrono::steady_clock::duration sincePreviousWakeUp)
{
   return datagrams * GatherFor >= DenseDatagrams * sincePreviousWakeUp;
}

}  // namespace MediaGathering
}  // namespace ovt
