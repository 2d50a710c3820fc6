// One secured tunnel toward a test tunnel server, driven as the application's run loop drives it:
// every pass waits as long as the tunnel asks, and the server's events are read between passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/LogCapture.h"
#include "support/RecordingBridge.h"
#include "support/TestTunnelServer.h"
#include "support/TunnelRunLoop.h"
#include "tunnel/link/TunnelTcp.h"

namespace tunneltls
{

using tunneltest::RecordingBridge;
using tunneltest::ServerEvent;
using tunneltest::TestTunnelServer;

class TunnelDriver
{
 public:
   // A tunnel toward the server, connecting, with the given security mode and PEM files.
   TunnelDriver(TestTunnelServer& server, std::int32_t securityMode, const std::string& certificateFile = {},
                const std::string& keyFile = {});

   // Runs passes until `done` holds or the time is up.
   bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
   {
      return loop.runUntil(done, timeout);
   }
   void runFor(std::chrono::milliseconds duration) { loop.runFor(duration); }

   ovt::TunnelTcp& tunnel() { return *tunnelTcp; }
   RecordingBridge& bridge() { return recorder; }
   // Everything logged so far, at DEBUG and above.
   std::string log() const { return capture.contents(); }
   bool logged(const std::string& text) const { return capture.contains(text); }
   int passes() const { return loop.passes(); }

 private:
   // The tunnel goes before the recorder it reports to and the log it writes to.
   tunneltest::LogCapture capture{resip::Log::Debug};
   RecordingBridge recorder;
   std::unique_ptr<ovt::TunnelTcp> tunnelTcp;
   tunneltest::TunnelRunLoop loop{tunnelTcp, tunneltest::TunnelRunLoop::Uncapped,
                                  tunneltest::TunnelRunLoop::FirstCheck::BeforeAnyPass};
};

}  // namespace tunneltls
