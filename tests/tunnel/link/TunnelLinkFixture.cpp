// The link fixture: its tunnel is made toward the server before each test.
#include "TunnelLinkFixture.h"

namespace tunneltest
{

// The base fixture receives the log level unchanged.
TunnelLinkTest::TunnelLinkTest(resip::Log::Level logLevel) : LiveTunnelTest(logLevel, 50) { watch(server); }

void TunnelLinkTest::SetUp()
{
   // Local port 0 lets the system choose; the remote port is the server's own.
   tunnel = std::make_unique<ovt::TunnelTcp>(bridge, resip::Tuple("127.0.0.1", 0, resip::V4, resip::TCP),
                                             resip::Tuple("127.0.0.1", server.port(), resip::V4, resip::TCP), 7,
                                             0x1234u, resip::Data("TestBridge"));
}

void TunnelLinkTest::connectTunnel()
{
   ASSERT_TRUE(tunnel->init());
   ASSERT_TRUE(tunnel->connect());
   // It waits for both ends, the bridge's connect and the server's connected event, within 5000.
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1 && !server.eventsNamed("connected").empty(); }, 5000))
      << "the tunnel did not connect";
   ASSERT_EQ(tunnel->getState(), ovt::TunnelState::Connected);
}

}  // namespace tunneltest
