// Name points of a live tunnel, resolved through the system's resolver configuration, which inside
// this test's namespace names a dnsmasq serving failover.conf: the SRV record's port wins over the
// configured one, the A fall-back needs a configured port, the walk passes over names that do not
// resolve, and a failover that finds nothing better goes back to the address the current point
// resolved to. Run only through run_with_dns.sh: elsewhere the look-ups would leave the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FailoverFixture.h"

namespace failovertest
{
namespace
{

// A name point as the bridge hands it over: the configured port rides on the remote address.
resip::Tuple configuredPort(int port) { return resip::Tuple("0.0.0.0", port, resip::V4, resip::TCP); }

class NamePointTest : public TunnelFailoverTest
{
 protected:
   void SetUp() override
   {
      if (std::getenv("TUNNELDNS_IN_NAMESPACE") == nullptr)
      {
         GTEST_SKIP() << "needs the namespace of run_with_dns.sh";
      }
      configure("ReconnectInterval = 5\nFailoverInterval = 60\nPrintStatsInterval = 0\n");
   }

   // Where the tunnel connected to, as its log line names it.
   std::size_t connectsTo(const std::string& hostAndPort) const
   {
      return log.countStarting("Making TCP connection to [ V4 " + hostAndPort + " TCP");
   }

   // Each of these messages is logged, after the one before it.
   void expectLoggedInOrder(const std::vector<std::string>& expected) const
   {
      long previous = -1;
      for (const std::string& line : expected)
      {
         const long at = log.indexOf(line);
         EXPECT_GT(at, previous) << line << "\n" << log.text();
         previous = at;
      }
   }
};

TEST_F(NamePointTest, SrvRecordPortWinsOverTheConfiguredPort)
{
   TestTunnelServer server(serverArguments("127.0.0.2", 6000));
   watch(server);
   ASSERT_TRUE(serverDo(server, R"({"cmd": "expect_first_packet", "tunnel_id": 7, "mac_text": "127.0.0.1"})"));
   makeTunnel(configuredPort(5000), "srv.failover.test", {});
   EXPECT_EQ(resip::Data("srv.failover.test"), tunnel->getConnectionPoints()[0].text);
   EXPECT_EQ(5000, tunnel->getConnectionPoints()[0].address.getPort());
   ASSERT_TRUE(tunnel->init());
   ASSERT_TRUE(tunnel->connect()) << log.text();
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000)) << log.text();

   EXPECT_TRUE(log.has("NOTICE", "Trying to resolve tunnel connection to destination's FQDN srv.failover.test"));
   EXPECT_EQ(1u, connectsTo("127.0.0.2:6000"));
   EXPECT_EQ(0u, log.countStarting("Trying to resolve IP for host name"));
   EXPECT_EQ("srv.failover.test", tunnel->getCurrentDestination());
   EXPECT_EQ(6000, tunnel->getRemoteAddress().getPort());
   expectEveryConnectionIntroduced(server);
}

TEST_F(NamePointTest, HostWithAConfiguredPortFallsBackToItsAddress)
{
   TestTunnelServer server(serverArguments("127.0.0.3", 6002));
   watch(server);
   makeTunnel(configuredPort(6002), "aonly.failover.test", {});
   ASSERT_TRUE(tunnel->init());
   ASSERT_TRUE(tunnel->connect()) << log.text();
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000)) << log.text();

   const std::vector<std::string> expected = {
      "Trying to resolve tunnel connection to destination's FQDN aonly.failover.test",
      "Failed to resolved DNS SRV record for tunnel connection to aonly.failover.test",
      "Trying to resolve IP for host name aonly.failover.test",
      "Making TCP connection to [ V4 127.0.0.3:6002 TCP target domain=unspecified mFlowKey=0 ]",
   };
   expectLoggedInOrder(expected);
   EXPECT_TRUE(log.has("ERR", expected[1]));
   expectEveryConnectionIntroduced(server);
}

TEST_F(NamePointTest, UnresolvedSinglePointLeavesTheTunnelReady)
{
   const struct
   {
      const char* name;
      int port;
      const char* line;      // the resolution's own failure line
      bool triesAddress;     // whether the A fall-back runs
   } cases[] = {
      // Without a configured port an SRV failure ends the resolution.
      {"aonly.failover.test", 0, "Failed to resolved DNS SRV record for tunnel connection to aonly.failover.test", false},
      // SRV records whose targets have no address: no fall-back, whatever the port.
      {"deadtarget.failover.test", 6000,
       "DNS SRV resolution for tunnel connection to deadtarget.failover.test has returned empty list of IPs!", false},
      {"missing.failover.test", 6000, "Failed to resolve host name missing.failover.test", true},
   };
   for (const auto& c : cases)
   {
      LogCapture caseLog;
      makeTunnel(configuredPort(c.port), c.name, {});
      ASSERT_TRUE(tunnel->init());
      EXPECT_FALSE(tunnel->connect()) << c.name;
      EXPECT_TRUE(caseLog.count(c.line) == 1) << c.name << "\n" << caseLog.text();
      EXPECT_EQ(c.triesAddress ? 1u : 0u, caseLog.countStarting("Trying to resolve IP for host name")) << c.name;
      EXPECT_TRUE(caseLog.has("ERR", std::string("Failed to resolve connection FQDN ") + c.name)) << c.name;
      EXPECT_EQ(0u, caseLog.countStarting("Making TCP connection to")) << c.name;
      EXPECT_EQ(ovt::TunnelState::Ready, tunnel->getState()) << c.name;
      EXPECT_EQ(0, bridge.disconnects) << "an unresolved point is no link failure: " << c.name;
      EXPECT_EQ(0u, tunnel->getConnectionPoints()[0].firstFailure) << c.name;
   }
}

TEST_F(NamePointTest, NoPointResolves)
{
   makeTunnel(configuredPort(6000), "missing.failover.test", {"missing2.failover.test"});
   ASSERT_TRUE(tunnel->init());
   EXPECT_FALSE(tunnel->connect());
   const std::vector<std::string> expected = {
      "Failed to resolve connection FQDN missing.failover.test",
      "Trying to resolve tunnel connection to destination's FQDN missing2.failover.test",
      "Failed to resolved DNS SRV record for tunnel connection to missing2.failover.test",
      "Can not resolve any of specified connection FQDNs",
   };
   expectLoggedInOrder(expected);
   EXPECT_TRUE(log.has("ERR", "Can not resolve any of specified connection FQDNs"));
   EXPECT_EQ(0u, tunnel->getCurrentPoint());
   EXPECT_EQ(0u, log.countStarting("Making TCP connection to"));
   EXPECT_EQ(ovt::TunnelState::Ready, tunnel->getState());
   EXPECT_EQ(0, bridge.disconnects);
}

TEST_F(NamePointTest, UnresolvedPrimaryWalksToTheSecondaryForGood)
{
   TestTunnelServer backup(serverArguments("127.0.0.4", 6001));
   watch(backup);
   makeTunnel(configuredPort(6000), "missing.failover.test", {"backup.failover.test"});
   ASSERT_TRUE(tunnel->init());
   ASSERT_TRUE(tunnel->connect()) << log.text();
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000)) << log.text();
   EXPECT_TRUE(log.has("ERR", "Failed to resolve connection FQDN missing.failover.test"));
   EXPECT_EQ(1u, connectsTo("127.0.0.4:6001"));
   EXPECT_EQ(1u, tunnel->getCurrentPoint());
   EXPECT_EQ(0u, log.count("Failover timeout has been reached"));

   // The next connection starts from the secondary: the primary is not even tried.
   const std::size_t primaryTries =
      log.count("Trying to resolve tunnel connection to destination's FQDN missing.failover.test");
   ASSERT_TRUE(runUntil([&] { return backup.eventsNamed("first_packet").size() == 1; }, 3000));
   ASSERT_TRUE(serverDo(backup, R"({"cmd": "close"})"));
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 2; }, 3000)) << log.text();
   EXPECT_EQ(primaryTries,
             log.count("Trying to resolve tunnel connection to destination's FQDN missing.failover.test"));
   EXPECT_EQ(2u, connectsTo("127.0.0.4:6001"));
   expectEveryConnectionIntroduced(backup);
}

TEST_F(NamePointTest, FailoverWithNothingBetterReturnsToTheAddressTheCurrentPointResolvedTo)
{
   TestTunnelServer server(serverArguments("127.0.0.2", 6000));
   watch(server);
   ASSERT_TRUE(serverDo(server, R"({"cmd": "refuse"})"));
   makeTunnel(configuredPort(5000), "srv.failover.test", {"missing2.failover.test:6000"});
   ASSERT_TRUE(tunnel->init());
   tunnel->connect();
   // Refused twice: the bridge's own attempt and the reconnection in the next pass.
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects >= 2; }, 3000)) << log.text();
   const std::uint64_t firstFailure = tunnel->getConnectionPoints()[0].firstFailure;
   ASSERT_NE(0u, firstFailure);
   EXPECT_EQ(0u, log.count("Failover timeout has been reached"));

   ASSERT_TRUE(serverDo(server, R"({"cmd": "accept"})"));
   const std::size_t before = connectsTo("127.0.0.2:6000");
   setClockOffset(100);
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 5000)) << log.text();
   const long failover = log.indexOf("Failover timeout has been reached");
   ASSERT_GE(failover, 0) << log.text();
   EXPECT_GT(log.indexOf("Failed to resolve host name missing2.failover.test"), failover);
   EXPECT_TRUE(log.has("ERR", "Failover timeout has been reached"));
   EXPECT_EQ(before + 1, connectsTo("127.0.0.2:6000")) << log.text();
   EXPECT_EQ(0u, log.countStarting("Making TCP connection to [ V4 0.0.0.0")) << "the walk's failed look-up must not leak";
   EXPECT_EQ(0u, tunnel->getCurrentPoint());
   EXPECT_EQ("srv.failover.test", tunnel->getCurrentDestination());
   EXPECT_EQ(firstFailure, tunnel->getConnectionPoints()[0].firstFailure) << "so the next attempt walks again";
   expectEveryConnectionIntroduced(server);
}

}  // namespace
}  // namespace failovertest
