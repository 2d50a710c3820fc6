// A TunnelTcp with its connection points, driven by a small select loop against one or more test
// tunnel servers that check every connection's first packet. "[General]" comes from a registered
// configuration, the log goes to a private file, and long timers are reached by moving the
// library's clock. Shared by the loopback tests and the tests that run beside dnsmasq.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestTunnelServer.h"
#include "service/ConfigSection.h"
#include "service/ProcessState.h"
#include "tunnel/TunnelTcp.h"

namespace failovertest
{

using tunneltest::Event;
using tunneltest::TestTunnelServer;

class RecordingBridge : public ovt::ITunnelTcpNotify
{
 public:
   void onTunnelConnected() override { ++connects; }
   void onTunnelDisconnected() override { ++disconnects; }
   void onTunnelPacket(resip::Data&) override {}

   int connects = 0;
   int disconnects = 0;
};

// Server arguments: loopback address and port (0: the system chooses) and the first-packet check.
std::vector<std::string> serverArguments(const std::string& host = "127.0.0.1", int port = 0);

std::string toHex(const std::string& bytes);

// Log lines whose message begins with `prefix`.
std::size_t countStarting(const tunneldns::LogCapture& log, const std::string& prefix);

class TunnelFailoverTest : public ::testing::Test
{
 protected:
   void TearDown() override;

   // Registers a configuration whose "[General]" holds these lines ("Key = value\n" each).
   void configure(const std::string& generalLines);
   // The tunnel as a bridge builds it: remote address, then its points. An empty fqdn makes the
   // primary the remote address itself.
   void makeTunnel(const resip::Tuple& remote, const std::string& fqdn, const std::vector<std::string>& secondary,
                   std::uint32_t passwordHash = 0x1234u, const std::string& name = "TestBridge");

   // One run-loop pass, its wait capped so the servers' events are read in time.
   void pass();
   // Passes (reading every server's events) until `done` or the time is up.
   template <typename Done>
   bool runUntil(Done done, int timeoutMs)
   {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (std::chrono::steady_clock::now() < deadline)
      {
         pass();
         for (TestTunnelServer* server : servers)
         {
            server->pump(0);
         }
         if (done())
         {
            return true;
         }
      }
      return done();
   }
   // Posts a command to a server and runs passes until it has answered.
   bool serverDo(TestTunnelServer& server, const std::string& commandJson);
   // Every connection the server accepted has opened with a valid "YSMA" matching the expectation
   // set by expect_first_packet.
   void expectEveryConnectionIntroduced(TestTunnelServer& server);
   // Moves the library's clock to `seconds` from now on (0: back to the real time).
   void setClockOffset(std::int64_t seconds);

   tunneldns::LogCapture log;
   RecordingBridge bridge;
   ovt::ConfigSection root;
   ovt::ProcessState process;
   std::unique_ptr<ovt::TunnelTcp> tunnel;
   // Pumped by runUntil.
   std::vector<TestTunnelServer*> servers;
};

}  // namespace failovertest
