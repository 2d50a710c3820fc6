// A test fixture around one live tunnel: the tunnel itself (made by the test), the recording owner
// it reports to, the log captured in a file, and a run loop that drives the tunnel and reads the
// watched test servers. Long timers are reached by moving the library's clock, not by waiting.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/LogCapture.h"
#include "support/RecordingBridge.h"
#include "support/TestTunnelServer.h"
#include "support/TunnelRunLoop.h"
#include "tunnel/link/TunnelTcp.h"

namespace tunneltest
{

class LiveTunnelTest : public ::testing::Test
{
 protected:
   // The log is kept from `logLevel` up; each pass waits `passCapMs` at the most, and runUntil
   // always runs a pass before it asks whether it is done.
   LiveTunnelTest(resip::Log::Level logLevel, std::uint32_t passCapMs)
      : log(logLevel), loop(tunnel, passCapMs, TunnelRunLoop::FirstCheck::AfterOnePass)
   {
   }

   // The tunnel goes first, while the log still captures, and the clock is set right again.
   void TearDown() override;

   void watch(TestTunnelServer& server) { loop.watch(server); }
   void pass() { loop.pass(); }
   void pass(std::uint32_t capMs) { loop.pass(capMs); }
   template <typename Done>
   bool runUntil(Done done, int timeoutMs)
   {
      return loop.runUntil(done, std::chrono::milliseconds(timeoutMs));
   }
   void runFor(int milliseconds) { loop.runFor(std::chrono::milliseconds(milliseconds)); }
   bool serverDo(TestTunnelServer& server, const std::string& commandJson)
   {
      return loop.serverDo(server, commandJson);
   }
   // Moves the library's clock to `seconds` from now on (0: back to the real time).
   void setClockOffset(std::int64_t seconds);

   LogCapture log;
   RecordingBridge bridge;
   std::unique_ptr<ovt::TunnelTcp> tunnel;
   TunnelRunLoop loop;
};

}  // namespace tunneltest
