// A TunnelTcp with its connection points against one or more test tunnel servers that check every
// connection's first packet. "[General]" comes from a registered configuration. Shared by the
// loopback tests and the tests that run beside dnsmasq.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/ConfigSection.h"
#include "service/ProcessState.h"
#include "support/LiveTunnelTest.h"

namespace failovertest
{

using tunneltest::hexOf;
using tunneltest::LogCapture;
using tunneltest::ServerEvent;
using tunneltest::TestTunnelServer;

// Server arguments: loopback address and port (0: the system chooses) and the first-packet check.
std::vector<std::string> serverArguments(const std::string& host = "127.0.0.1", int port = 0);

resip::Tuple loopback(int port);
// A loopback server as a numeric connection point ("127.0.0.1:port").
std::string pointText(const TestTunnelServer& server);

class TunnelFailoverTest : public tunneltest::LiveTunnelTest
{
 protected:
   TunnelFailoverTest() : LiveTunnelTest(resip::Log::Stack, 20) {}
   void TearDown() override;

   // Registers a configuration whose "[General]" holds these lines ("Key = value\n" each).
   void configure(const std::string& generalLines);
   // The tunnel as a bridge builds it: remote address, then its points. An empty fqdn makes the
   // primary the remote address itself.
   void makeTunnel(const resip::Tuple& remote, const std::string& fqdn, const std::vector<std::string>& secondary,
                   std::uint32_t passwordHash = 0x1234u, const std::string& name = "TestBridge");
   // Watches the servers, makes the tunnel toward `primary` with the others as its secondary
   // points (all numeric, on loopback), and starts the first connect; false when init fails.
   bool startTunnel(TestTunnelServer& primary, const std::vector<TestTunnelServer*>& secondaries = {});
   // Every connection the server accepted has opened with a valid "YSMA" matching the expectation
   // set by expect_first_packet.
   void expectEveryConnectionIntroduced(TestTunnelServer& server);

   ovt::ConfigSection root;
   ovt::ProcessState process;
};

}  // namespace failovertest
