/*
 * Checks that readGeneral takes the three intervals from a parsed [General] section, including how
 * missing, empty and malformed values come out, and that formatStatistics renders keep-alive
 * counts, byte totals and the age of the last transfer in each direction.
 */
#include "tunnel/framing/TunnelSettings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "service/ConfigSection.h"
#include "tunnel/link/TunnelStatistics.h"

namespace
{

TEST(TunnelSettings, ReadsGeneralSection)
{
   const struct
   {
      const char* file;
      // With no [General] section at all PrintStatsInterval stays 5, yet an empty [General] gives
      // 30. An empty value reads 0, "7s" and "12, 99" keep their leading numbers, and "x" reads 0.
      std::int32_t reconnect, stats, failover;
   } cases[] = {
      {"", 30, 5, 120},
      {"[General]\n", 30, 30, 120},
      {"[General]\nReconnectInterval =\nPrintStatsInterval = 0\n", 0, 0, 120},
      {"[General]\nReconnectInterval = 7s\nPrintStatsInterval = -3\nFailoverInterval = x\n", 7, -3, 0},
      {"[General]\nReconnectInterval = 12, 99\n", 12, 30, 120},
   };
   for (const auto& c : cases)
   {
      // Each case parses its own text into a new root and new settings, so no value carries over
      // between cases.
      ovt::ConfigSection root;
      std::istringstream input(c.file);
      root.parse(input);
      ovt::TunnelSettings settings;
      settings.readGeneral(root);
      EXPECT_EQ(settings.ReconnectInterval, c.reconnect) << c.file;
      EXPECT_EQ(settings.PrintStatsInterval, c.stats) << c.file;
      EXPECT_EQ(settings.FailoverInterval, c.failover) << c.file;
   }
}

TEST(TunnelStatistics, FormatsAgesAndTotals)
{
   ovt::TunnelStatistics stats;
   stats.keepAlivesReceived = 3;
   stats.keepAlivesSent = 4;
   stats.lastReceive = 9000;
   stats.lastSend = 10500;  // later than now: 0 ms ago
   stats.bytesIn = 12;
   stats.bytesOut = 34;
   // Ages are now minus the last time: 10000 - 9000 gives 1000 ms for receive.
   EXPECT_EQ(ovt::formatStatistics(stats, 10000),
             "=== Statistics:\n  Keep-alives: recv 3, sent 4\n  Transfers:   recv last 1000 ms ago,\ttotal 12 bytes\n"
             "               sent last 0 ms ago,\ttotal 34 bytes\n===");
   stats.lastReceive = 0;
   // A lastReceive of 0 makes the age equal to now itself, 10000 ms.
   EXPECT_NE(ovt::formatStatistics(stats, 10000).find("recv last 10000 ms ago"), std::string::npos);
}

}  // namespace
