// A TunnelTcp driven by a small select loop against the test tunnel server, with the log written
// to a private file so tests can check the system's lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestTunnelServer.h"
#include "tunnel/TunnelTcp.h"

namespace tunneltest
{

class RecordingBridge : public ovt::ITunnelTcpNotify
{
 public:
   void onTunnelConnected() override
   {
      ++connects;
      reports.push_back("connected");
   }
   void onTunnelDisconnected() override
   {
      ++disconnects;
      reports.push_back("disconnected");
   }
   void onTunnelPacket(resip::Data& packet) override
   {
      packets.push_back(packet.str());
      reports.push_back(packet.str());
   }

   int connects = 0;
   int disconnects = 0;
   std::vector<std::string> packets;
   // Every report in the order it came.
   std::vector<std::string> reports;
};

std::string toHex(const std::string& bytes);

class TunnelLinkTest : public ::testing::Test
{
 protected:
   void SetUp() override;
   void TearDown() override;

   // One pass of the run loop, its wait capped so the test also sees the server's events.
   void pass(unsigned capMs = 50);

   // Runs passes (and reads the server's events) until `done` or the time is up.
   template <typename Done>
   bool runUntil(Done done, int timeoutMs)
   {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (std::chrono::steady_clock::now() < deadline)
      {
         pass();
         server.pump(0);
         if (done())
         {
            return true;
         }
      }
      return done();
   }

   // Runs passes for the given time whatever happens.
   void runFor(int milliseconds);

   // Posts a command and runs passes until the server has answered it.
   bool serverDo(const std::string& commandJson);

   // init and connect, until both ends have seen the connection.
   void connectTunnel();

   std::string logText() const;
   std::size_t countInLog(const std::string& text) const;
   std::vector<Event> serverPackets() const { return server.eventsNamed("packet"); }

   TestTunnelServer server;
   RecordingBridge bridge;
   std::unique_ptr<ovt::TunnelTcp> tunnel;
   std::string logPath;
};

}  // namespace tunneltest
