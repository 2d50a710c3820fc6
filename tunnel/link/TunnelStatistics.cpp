/*
 * Renders a TunnelStatistics block as log text, showing the last receive and send times as ages
 * measured from the caller's now.
 */
#include "tunnel/link/TunnelStatistics.h"

#include <sstream>

namespace ovt
{

namespace
{
// A stamp later than nowMs gives 0 rather than wrapping the unsigned difference: then 5000, now
// 4000 yields 0.
std::uint64_t age(std::uint64_t nowMs, std::uint64_t then) { return then > nowMs ? 0 : nowMs - then; }
}  // namespace

std::string formatStatistics(const TunnelStatistics& stats, std::uint64_t nowMs)
{
   std::ostringstream text;
   text << "=== Statistics:\n  Keep-alives: recv " << stats.keepAlivesReceived << ", sent " << stats.keepAlivesSent
        << "\n  Transfers:   recv last " << age(nowMs, stats.lastReceive) << " ms ago,\ttotal " << stats.bytesIn
        << " bytes\n               sent last " << age(nowMs, stats.lastSend) << " ms ago,\ttotal "
        << stats.bytesOut << " bytes\n===";
   return text.str();
}

}  // namespace ovt
