// The failover fixture: configuration, the tunnel with its points, and the first-packet check.
#include "FailoverFixture.h"

#include <sstream>

namespace failovertest
{

std::vector<std::string> serverArguments(const std::string& host, int port)
{
   // "--check-first-packet" makes the server record and check each connection's first packet,
   // which expectEveryConnectionIntroduced depends on.
   return {"--host", host, "--port", std::to_string(port), "--check-first-packet"};
}

resip::Tuple loopback(int port) { return resip::Tuple("127.0.0.1", port, resip::V4, resip::TCP); }

std::string pointText(const TestTunnelServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// The base teardown runs first, then the registration is cleared so that no later code reaches
// this fixture's process member after the fixture is destroyed.
void TunnelFailoverTest::TearDown()
{
   LiveTunnelTest::TearDown();
   ovt::setCurrentProcess(nullptr);
}

void TunnelFailoverTest::configure(const std::string& generalLines)
{
   // The lines are placed under a "[General]" header, so configure("PrintStatsInterval = 0\n")
   // parses "[General]\nPrintStatsInterval = 0\n".
   std::istringstream file("[General]\n" + generalLines);
   root.parse(file);
   // The root is parsed and attached before the process is registered, so anything reading the
   // current process finds the configuration already filled.
   process.configRoot = &root;
   ovt::setCurrentProcess(&process);
}

void TunnelFailoverTest::makeTunnel(const resip::Tuple& remote, const std::string& fqdn,
                                    const std::vector<std::string>& secondary, std::uint32_t passwordHash,
                                    const std::string& name)
{
   // The local port 0 lets the system choose one; 7 is the tunnel ID that the tests'
   // expect_first_packet commands ask for.
   tunnel = std::make_unique<ovt::TunnelTcp>(bridge, resip::Tuple("127.0.0.1", 0, resip::V4, resip::TCP), remote, 7,
                                             passwordHash, resip::Data(name));
   tunnel->set_dest_fqdn(resip::Data(fqdn));
   if (!secondary.empty())
   {
      // Secondary points are set after the fqdn, so they follow the primary in the point list.
      tunnel->set_secondary_cps(std::vector<resip::Data>(secondary.begin(), secondary.end()));
   }
}

bool TunnelFailoverTest::startTunnel(TestTunnelServer& primary, const std::vector<TestTunnelServer*>& secondaries)
{
   watch(primary);
   std::vector<std::string> points;
   for (TestTunnelServer* secondary : secondaries)
   {
      watch(*secondary);
      points.push_back(pointText(*secondary));
   }
   // An empty fqdn makes the primary the server's own loopback address.
   makeTunnel(loopback(primary.port()), "", points);
   if (!tunnel->init())
   {
      return false;
   }
   // Only reached after a successful init.
   tunnel->connect();
   return true;
}

void TunnelFailoverTest::expectEveryConnectionIntroduced(TestTunnelServer& server)
{
   // With no connections both counts are 0, so this holds at once and the loop below checks
   // nothing.
   const auto introduced = [&] {
      return server.eventsNamed("first_packet").size() == server.eventsNamed("connected").size();
   };
   ASSERT_TRUE(runUntil(introduced, 3000)) << server.eventsNamed("connected").size() << " connections, "
                                           << server.eventsNamed("first_packet").size() << " first packets";
   for (const ServerEvent& connection : server.eventsNamed("connected"))
   {
      const std::string number = connection.field("conn");
      std::size_t found = 0;
      for (const ServerEvent& first : server.eventsNamed("first_packet"))
      {
         if (first.field("conn") == number)
         {
            ++found;
            EXPECT_EQ("true", first.field("valid")) << "connection " << number << ": " << first.field("problems");
         }
      }
      // Exactly one is required: a connection with no first packet gives 0, a repeated one gives
      // 2.
      EXPECT_EQ(1u, found) << "first packets of connection " << number;
   }
}

}  // namespace failovertest
