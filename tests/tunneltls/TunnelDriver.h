// One tunnel driven as the run loop drives it (buildFdSet, select, process), with a recording
// bridge in place of the real one and the log written to a file the test can read back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestServer.h"
#include "tunnel/ITunnelTcpNotify.h"
#include "tunnel/TunnelTcp.h"

namespace tunneltls
{

class RecordingBridge : public ovt::ITunnelTcpNotify
{
 public:
   void onTunnelConnected() override { ++connected; }
   void onTunnelDisconnected() override { ++disconnected; }
   void onTunnelPacket(resip::Data& packet) override { packets.emplace_back(packet.data(), packet.size()); }

   int connected = 0;
   int disconnected = 0;
   std::vector<std::string> packets;
};

class TunnelDriver
{
 public:
   // A tunnel toward the server's port with the given security mode and PEM files.
   TunnelDriver(std::uint16_t port, std::int32_t securityMode, const std::string& certificateFile = {},
                const std::string& keyFile = {});
   ~TunnelDriver();

   // Runs passes (and collects the server's events) until `done` holds or the time is up.
   bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, TestServer* server = nullptr);
   // Runs passes for this long.
   void runFor(std::chrono::milliseconds duration, TestServer* server = nullptr);
   // One pass; returns how long its select waited.
   std::chrono::milliseconds pass();

   ovt::TunnelTcp& tunnel() { return *tunnelTcp; }
   RecordingBridge& bridge() { return recorder; }
   // Everything logged so far.
   std::string log() const;
   bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
   int passes() const { return passCount; }

 private:
   RecordingBridge recorder;
   std::unique_ptr<ovt::TunnelTcp> tunnelTcp;
   std::string logPath;
   int passCount = 0;
};

// The test tunnel server's credentials folder.
std::string credential(const std::string& name);

}  // namespace tunneltls
