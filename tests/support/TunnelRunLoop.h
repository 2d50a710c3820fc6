// Drives a tunnel as the application's run loop does (buildFdSet, select, process) and reads the
// watched test servers' events between passes, so a test can wait for either end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/TestTunnelServer.h"
#include "tunnel/link/TunnelTcp.h"

namespace tunneltest
{

class TunnelRunLoop
{
 public:
   static constexpr std::uint32_t Uncapped = std::numeric_limits<std::uint32_t>::max();

   // When runUntil first asks whether it is done: before any pass, so that nothing more happens
   // once it holds, or after one pass, so that what a test has just done is answered first.
   enum class FirstCheck
   {
      BeforeAnyPass,
      AfterOnePass
   };

   // Drives whichever tunnel `tunnel` holds at the time of a pass, so its owner may replace it.
   // `passCapMs` bounds each select so that servers' events are read in time; Uncapped leaves the
   // wait to the tunnel alone, as in the application.
   TunnelRunLoop(const std::unique_ptr<ovt::TunnelTcp>& tunnel, std::uint32_t passCapMs, FirstCheck firstCheck);

   // Reads this server's events after every pass; the server must outlive the passes.
   void watch(TestTunnelServer& server) { servers.push_back(&server); }

   // One pass, its wait capped at `capMs`; throws std::logic_error without a tunnel.
   void pass(std::uint32_t capMs);
   void pass() { pass(passCap); }
   // Passes until `done` holds or `timeout` has passed; true when it holds.
   bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
   // Passes for this long whatever happens.
   void runFor(std::chrono::milliseconds duration);
   // Posts a command and runs passes until the server has answered it; before a tunnel exists,
   // only the server is read.
   bool serverDo(TestTunnelServer& server, const std::string& commandJson,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

   int passes() const { return passCount; }

 private:
   void readServers();

   const std::unique_ptr<ovt::TunnelTcp>& tunnel;
   const std::uint32_t passCap;
   const FirstCheck firstCheck;
   std::vector<TestTunnelServer*> servers;
   int passCount = 0;
};

}  // namespace tunneltest
