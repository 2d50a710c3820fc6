// Failover between numeric connection points of a live tunnel: a point that keeps failing is left
// for the next one only once FailoverInterval has passed since its first failure, the walk's choice
// lasts, and a single point never fails over. The clock is moved, never waited for.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "FailoverFixture.h"
#include "tunnel/framing/TunnelTime.h"

namespace failovertest
{
namespace
{

// "[General]" with a short ReconnectInterval, this FailoverInterval and no statistics lines.
std::string intervals(int failoverInterval)
{
   return "ReconnectInterval = 5\nFailoverInterval = " + std::to_string(failoverInterval) + "\nPrintStatsInterval = 0\n";
}

// The ports of the "Making TCP connection to" lines, in order.
std::vector<std::string> connectTargets(const LogCapture& log)
{
   const std::string prefix = "Making TCP connection to [ V4 127.0.0.1:";
   std::vector<std::string> ports;
   for (const std::string& message : log.messages())
   {
      if (message.compare(0, prefix.size(), prefix) == 0)
      {
         ports.push_back(message.substr(prefix.size(), message.find(' ', prefix.size()) - prefix.size()));
      }
   }
   return ports;
}

TEST_F(TunnelFailoverTest, RefusingPrimaryFailsOverToListeningSecondaryOnlyAfterFailoverInterval)
{
   configure(intervals(60));
   TestTunnelServer primary(serverArguments());
   TestTunnelServer secondary(serverArguments());
   watch(primary);
   watch(secondary);
   ASSERT_TRUE(serverDo(primary, R"({"cmd": "refuse"})"));
   ASSERT_TRUE(serverDo(secondary, R"({"cmd": "expect_first_packet", "tunnel_id": 7, "mac_text": "127.0.0.1", )"
                                   R"("name_hex": ")" + hexOf("TestBridge") + R"("})"));

   makeTunnel(loopback(primary.port()), "", {pointText(secondary)});
   ASSERT_EQ(2u, tunnel->getConnectionPoints().size());
   EXPECT_TRUE(tunnel->getConnectionPoints()[1].numeric);
   ASSERT_TRUE(tunnel->init());
   tunnel->connect();
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects >= 1; }, 3000)) << "the refused connect was not reported";
   const std::uint64_t firstFailure = tunnel->getConnectionPoints()[0].firstFailure;
   EXPECT_NE(0u, firstFailure);

   // Within the interval every reconnection goes to the primary again: the first in the next pass,
   // the next once ReconnectInterval has passed.
   ASSERT_TRUE(runUntil([&] { return connectTargets(log).size() >= 2 && bridge.disconnects >= 2; }, 3000));
   setClockOffset(30);
   ASSERT_TRUE(runUntil([&] { return connectTargets(log).size() >= 3; }, 3000)) << log.text();
   runUntil([] { return false; }, 200);
   EXPECT_EQ(0u, log.count("Failover timeout has been reached"));
   EXPECT_EQ(0u, tunnel->getCurrentPoint());
   EXPECT_TRUE(secondary.eventsNamed("connected").empty());

   setClockOffset(61);
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000)) << log.text();
   EXPECT_TRUE(log.has("ERR", "Failover timeout has been reached"));
   EXPECT_EQ(std::to_string(secondary.port()), connectTargets(log).back());
   EXPECT_EQ(1u, tunnel->getCurrentPoint());
   const ovt::ConnectionPoint& chosen = tunnel->getConnectionPoints()[1];
   EXPECT_EQ(0u, chosen.firstFailure);
   EXPECT_EQ(0u, chosen.attempts);
   EXPECT_NE(0u, chosen.lastAttempt);
   EXPECT_EQ(firstFailure, tunnel->getConnectionPoints()[0].firstFailure) << "the walk leaves the old point as is";
   EXPECT_TRUE(primary.eventsNamed("connected").empty());

   // The choice lasts: with the primary back, a lost link still reconnects to the secondary.
   ASSERT_TRUE(runUntil([&] { return secondary.eventsNamed("first_packet").size() == 1; }, 3000));
   ASSERT_TRUE(serverDo(primary, R"({"cmd": "accept"})"));
   ASSERT_TRUE(serverDo(secondary, R"({"cmd": "close"})"));
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects == 4; }, 3000)) << log.text();
   setClockOffset(70);
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 2 && secondary.eventsNamed("connected").size() == 2; }, 3000))
      << log.text();
   EXPECT_TRUE(primary.eventsNamed("connected").empty());
   EXPECT_EQ(1u, log.count("Failover timeout has been reached"));
   expectEveryConnectionIntroduced(secondary);
}

TEST_F(TunnelFailoverTest, SinglePointNeverFailsOver)
{
   configure(intervals(60));
   TestTunnelServer server(serverArguments());
   ASSERT_TRUE(serverDo(server, R"({"cmd": "refuse"})"));
   ASSERT_TRUE(startTunnel(server));
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects >= 1; }, 3000));

   ASSERT_TRUE(serverDo(server, R"({"cmd": "accept"})"));
   setClockOffset(200);
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000)) << log.text();
   EXPECT_EQ(0u, log.count("Failover timeout has been reached"));
   EXPECT_EQ(0u, log.countStarting("Failed to resolve connection FQDN"));
   EXPECT_EQ(0u, tunnel->getCurrentPoint());
   EXPECT_NE(0u, tunnel->getConnectionPoints()[0].firstFailure) << "a single point's first failure stays";
   expectEveryConnectionIntroduced(server);
}

TEST_F(TunnelFailoverTest, ZeroFailoverIntervalWalksOnEveryAttemptAfterAFailure)
{
   configure(intervals(0));
   TestTunnelServer first(serverArguments());
   TestTunnelServer second(serverArguments());
   ASSERT_TRUE(serverDo(first, R"({"cmd": "refuse"})"));
   ASSERT_TRUE(serverDo(second, R"({"cmd": "refuse"})"));
   ASSERT_TRUE(startTunnel(first, {&second}));
   // Each attempt fails, and the next one (a pass later, then every 6 s) walks on.
   for (std::int64_t offset = 10; offset <= 30; offset += 10)
   {
      setClockOffset(offset);
      const std::size_t before = connectTargets(log).size();
      ASSERT_TRUE(runUntil([&] { return connectTargets(log).size() > before; }, 3000)) << log.text();
      runUntil([] { return false; }, 100);
   }
   const std::vector<std::string> targets = connectTargets(log);
   ASSERT_GE(targets.size(), 4u);
   for (std::size_t i = 0; i < targets.size(); ++i)
   {
      EXPECT_EQ(std::to_string((i % 2 == 0 ? first : second).port()), targets[i]) << "attempt " << i;
   }
   EXPECT_EQ(targets.size() - 1, log.count("Failover timeout has been reached"));
}

TEST_F(TunnelFailoverTest, ClockSetBackBelowTheFirstFailureMakesFailoverDue)
{
   configure(intervals(120));
   TestTunnelServer primary(serverArguments());
   TestTunnelServer secondary(serverArguments());
   ASSERT_TRUE(serverDo(primary, R"({"cmd": "refuse"})"));
   ASSERT_TRUE(startTunnel(primary, {&secondary}));
   ASSERT_TRUE(runUntil([&] { return connectTargets(log).size() >= 2 && bridge.disconnects >= 2; }, 3000));
   EXPECT_EQ(0u, log.count("Failover timeout has been reached"));

   // Back by a minute: both differences turn huge as unsigned numbers, so a reconnection is due at
   // once and so is the failover.
   setClockOffset(-60);
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000)) << log.text();
   EXPECT_TRUE(log.has("ERR", "Failover timeout has been reached"));
   EXPECT_EQ(1u, tunnel->getCurrentPoint());
   expectEveryConnectionIntroduced(secondary);
}

TEST_F(TunnelFailoverTest, NewPrimaryStartsTheListAfresh)
{
   configure(intervals(0));
   TestTunnelServer primary(serverArguments());
   TestTunnelServer secondary(serverArguments());
   ASSERT_TRUE(serverDo(primary, R"({"cmd": "refuse"})"));
   ASSERT_TRUE(startTunnel(primary, {&secondary}));
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000)) << log.text();
   ASSERT_EQ(1u, tunnel->getCurrentPoint());

   // Replacing the list must not leave the current index past its end.
   tunnel->set_dest_fqdn("");
   ASSERT_EQ(1u, tunnel->getConnectionPoints().size());
   EXPECT_EQ(0u, tunnel->getCurrentPoint());
}

TEST_F(TunnelFailoverTest, ConnectThatCannotStartCountsOnTheCurrentPoint)
{
   TestTunnelServer server(serverArguments());
   makeTunnel(loopback(server.port()), "", {});
   // A listening socket refuses to connect (EISCONN) at once: the connect cannot start.
   ASSERT_TRUE(tunnel->init());
   ASSERT_EQ(::listen(tunnel->getTcpSocket(), 1), 0);
   const std::uint64_t before = ovt::TunnelTime::wholeSeconds();
   EXPECT_FALSE(tunnel->connect());
   const std::uint64_t after = ovt::TunnelTime::wholeSeconds();
   const ovt::ConnectionPoint& point = tunnel->getConnectionPoints()[0];
   EXPECT_GE(point.lastAttempt, before);
   EXPECT_LE(point.lastAttempt, after);
   EXPECT_GE(point.firstFailure, before);
   EXPECT_LE(point.firstFailure, after);
   // Counted by the connect and again by the failure handling it ends in.
   EXPECT_EQ(2u, point.attempts);
   EXPECT_EQ(1, bridge.disconnects);
   EXPECT_EQ(ovt::TunnelState::Down, tunnel->getState());
}

}  // namespace
}  // namespace failovertest
