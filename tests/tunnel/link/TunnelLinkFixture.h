// A TunnelTcp toward one test tunnel server on loopback, driven by the shared run loop, with the
// log kept at DEBUG (or the level a test asks for) so tests can check the system's lines.
#pragma once

#include <string>
#include <vector>

#include "support/LiveTunnelTest.h"

namespace tunneltest
{

class TunnelLinkTest : public LiveTunnelTest
{
 protected:
   // The log is kept from `logLevel` up.
   explicit TunnelLinkTest(resip::Log::Level logLevel = resip::Log::Debug);
   void SetUp() override;

   using LiveTunnelTest::serverDo;
   // Posts a command to the server and runs passes until it has answered.
   bool serverDo(const std::string& commandJson) { return serverDo(server, commandJson); }

   // init and connect, until both ends have seen the connection.
   void connectTunnel();

   std::size_t countInLog(const std::string& text) const { return log.occurrences(text); }
   std::vector<ServerEvent> serverPackets() const { return server.eventsNamed("packet"); }

   TestTunnelServer server;
};

}  // namespace tunneltest
