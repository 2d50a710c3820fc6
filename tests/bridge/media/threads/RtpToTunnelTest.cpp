// Phone to tunnel, with a real tunnel to the test tunnel server: the RTP thread reads a phone's
// datagrams and writes "RTP0" packets into the link or queues them while the test's thread drives the
// tunnel as the run loop does, under the bridge's mutex, sending what the queue holds. The server must
// get every block, in order, and every frame whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestAccess.h"
#include "MediaTestKit.h"
#include "bridge/media/MediaRelay.h"
#include "bridge/media/PackedRtp.h"
#include "resip/sip/Tuple.h"
#include "service/TimedFdSet.h"
#include "support/LogCapture.h"
#include "support/TestTunnelServer.h"

namespace
{
using mediatest::ip;
using mediatest::net;
using mediatest::payload;
using mediatest::UdpPeer;

// Each pass waits at most this long, so the server's events are read in time.
constexpr std::uint32_t PassCapMs = 50;

class RtpToTunnelTest : public ::testing::Test
{
 protected:
   RtpToTunnelTest()
       : log(resip::Log::Debug), bridge(mediatest::makeBridge()), relay(ovt::BridgeTestAccess::media(*bridge))
   {
      mediatest::addRtpSockets(*bridge, 2);
      ovt::BridgeTestAccess::giveTunnel(*bridge, std::make_unique<ovt::TunnelTcp>(
         *bridge, resip::Tuple("127.0.0.1", 0, resip::V4, resip::TCP),
         resip::Tuple("127.0.0.1", server.port(), resip::V4, resip::TCP), 1, 0, resip::Data("T")));
   }

   void TearDown() override
   {
      stop = true;
      if (rtpThread.joinable())
      {
         rtpThread.join();
      }
      ovt::BridgeTestAccess::giveTunnel(*bridge, nullptr);
   }

   // The tunnel's part of a run-loop pass, under the bridge's mutex as Bridge::buildFdSet and
   // Bridge::process hold it, and the pass's closing flush and sends; the wait itself is made without
   // it, and the queue's wake-up ends it early as it ends the run loop's.
   void pass()
   {
      ovt::TimedFdSet fds;
      {
         const std::lock_guard<std::recursive_mutex> lock(ovt::BridgeTestAccess::passLock(*bridge));
         ovt::BridgeTestAccess::tunnel(*bridge)->buildFdSet(fds);
         fds.fdSet.setRead(relay.toTunnel().wakeFd());
      }
      fds.lowerTimeout(PassCapMs);
      fds.select();
      {
         const std::lock_guard<std::recursive_mutex> lock(ovt::BridgeTestAccess::passLock(*bridge));
         ovt::BridgeTestAccess::tunnel(*bridge)->process(fds);
         relay.flushRtp();
         bridge->sendQueuedRtp();
      }
      server.pump();
   }

   template <typename Done>
   bool runUntil(Done done, std::chrono::milliseconds timeout)
   {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (std::chrono::steady_clock::now() < deadline)
      {
         pass();
         if (done())
         {
            return true;
         }
      }
      return false;
   }

   void connectTunnel()
   {
      {
         const std::lock_guard<std::recursive_mutex> lock(ovt::BridgeTestAccess::passLock(*bridge));
         ASSERT_TRUE(ovt::BridgeTestAccess::tunnel(*bridge)->init());
         ovt::BridgeTestAccess::tunnel(*bridge)->connect();
      }
      ASSERT_TRUE(runUntil([&] { return tunnelConnected(); }, std::chrono::seconds(5)))
         << "the tunnel did not connect\n" << log.text();
   }

   bool tunnelConnected()
   {
      const std::lock_guard<std::recursive_mutex> lock(ovt::BridgeTestAccess::passLock(*bridge));
      return bridge->isTunnelConnected();
   }

   // The blocks of every "RTP0" packet the server got, in arrival order, tags left out.
   std::string blocksAtServer() const
   {
      std::string blocks;
      for (const tunneltest::ServerEvent& packet : server.eventsNamed("packet"))
      {
         if (packet.field("tag") == "RTP0")
         {
            blocks += packet.field("hex").substr(8);
         }
      }
      return blocks;
   }

   tunneltest::LogCapture log;
   tunneltest::TestTunnelServer server;
   std::unique_ptr<ovt::Bridge> bridge;
   ovt::MediaRelay& relay;
   // The call its media is registered for.
   const resip::Data callId{"media@phone"};
   std::atomic<bool> stop{false};
   std::thread rtpThread;
};

TEST_F(RtpToTunnelTest, EveryDatagramOfAPhoneReachesTheServerInOrder)
{
   connectTunnel();

   UdpPeer phone;
   relay.registerLocalMedia(mediatest::connection("127.0.0.1", phone.port(), "10.0.0.7", 5004), callId);
   rtpThread = std::thread([this] { relay.rtpLoop(&stop); });

   std::string expected;
   for (int index = 0; index < 20; ++index)
   {
      const std::string rtp = payload(160, static_cast<char>('a' + index));
      resip::Data block;
      ovt::appendPackedRtpBlock(block, ovt::packAddress(net(5004), ip("10.0.0.7")), rtp.data(), rtp.size());
      expected += tunneltest::hexOf(block.str());
      phone.sendTo(mediaprobe::rtpSockets(*bridge).front().port(), rtp);
      // A few datagrams at a time, as a phone's 20 ms packets come, with passes in between.
      if (index % 4 == 3)
      {
         pass();
      }
   }
   EXPECT_TRUE(runUntil([&] { return blocksAtServer().size() >= expected.size(); }, std::chrono::seconds(5)))
      << log.text();
   EXPECT_EQ(blocksAtServer(), expected);
   EXPECT_TRUE(server.eventsNamed("bad_frame").empty());

   stop = true;
   rtpThread.join();
   EXPECT_EQ(log.count("** RTP thread exits"), 1u);
}

std::string bytesOfHex(const std::string& hex)
{
   std::string bytes;
   for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
   {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16)));
   }
   return bytes;
}

// A datagram or SIP packet that carries its number: "#" and six digits, then padding.
std::string numberedText(int number, std::size_t size)
{
   std::string digits = std::to_string(number);
   std::string text = "#" + std::string(6 - digits.size(), '0') + digits;
   return text + std::string(size > text.size() ? size - text.size() : 0, 'p');
}

int numberOf(const std::string& text) { return std::stoi(text.substr(1, 6)); }

// What one connection of the server got, by kind, in arrival order.
struct ConnectionTraffic
{
   std::vector<int> media;
   std::vector<int> sip;
   // "RTP0" packets whose blocks do not fill them exactly.
   int tornPackets = 0;
};

std::map<std::string, ConnectionTraffic> trafficByConnection(const std::vector<tunneltest::ServerEvent>& packets)
{
   std::map<std::string, ConnectionTraffic> traffic;
   for (const tunneltest::ServerEvent& event : packets)
   {
      ConnectionTraffic& connection = traffic[event.field("conn")];
      const resip::Data packet(bytesOfHex(event.field("hex")));
      if (event.field("tag") == "Sip0")
      {
         connection.sip.push_back(numberOf(packet.substr(4).str()));
         continue;
      }
      if (event.field("tag") != "RTP0")
      {
         continue;
      }
      ovt::PackedRtpReader reader = ovt::PackedRtpReader::overPacket(packet);
      std::uint32_t walked = ovt::PacketTagSize;
      while (reader.next())
      {
         connection.media.push_back(numberOf(std::string(reinterpret_cast<const char*>(reader.datagram()), 7)));
         walked += reader.datagramLength() + ovt::PackedRtpLongHeaderSize;
      }
      connection.tornPackets += walked == packet.size() ? 0 : 1;
   }
   return traffic;
}

bool increasing(const std::vector<int>& numbers)
{
   return std::adjacent_find(numbers.begin(), numbers.end(), [](int a, int b) { return a >= b; }) == numbers.end();
}

// The RTP thread writes into the link while the run loop sends SIP on it, and the server resets the
// link in the middle: every frame reaches the server whole, each connection gets media and SIP in the
// order sent, and the one drop is handled once, whichever thread met it first.
TEST_F(RtpToTunnelTest, DirectMediaBesideSipStaysWholeAndInOrderAcrossADrop)
{
   connectTunnel();
   UdpPeer phone;
   relay.registerLocalMedia(mediatest::connection("127.0.0.1", phone.port(), "10.0.0.7", 5004), callId);
   rtpThread = std::thread([this] { relay.rtpLoop(&stop); });

   int mediaSent = 0;
   int sipSent = 0;
   const auto sendAndPass = [&] {
      for (int datagram = 0; datagram < 5; ++datagram)
      {
         phone.sendTo(mediaprobe::rtpSockets(*bridge).front().port(), numberedText(mediaSent++, 160));
      }
      {
         const std::lock_guard<std::recursive_mutex> lock(ovt::BridgeTestAccess::passLock(*bridge));
         ovt::BridgeTestAccess::tunnel(*bridge)->send(resip::Data("Sip0" + numberedText(sipSent++, 40)));
      }
      pass();
   };
   for (int round = 0; round < 40; ++round)
   {
      sendAndPass();
   }
   server.post(R"({"cmd": "reset"})");
   // The drop is an event: the tunnel may be connecting again by the end of the pass that met it.
   const auto dropped = [&] { return log.count("Tunnel disconnected. Terminating all active calls.") > 0; };
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   while (!dropped() && std::chrono::steady_clock::now() < deadline)
   {
      sendAndPass();
   }
   ASSERT_TRUE(dropped()) << log.text();
   // The tunnel reconnects by itself in a later pass; what is sent meanwhile is dropped.
   const auto reconnectBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   while (!tunnelConnected() && std::chrono::steady_clock::now() < reconnectBy)
   {
      sendAndPass();
   }
   ASSERT_TRUE(tunnelConnected()) << log.text();
   for (int round = 0; round < 40; ++round)
   {
      sendAndPass();
   }
   const auto secondConnectionHasAll = [&] {
      const std::map<std::string, ConnectionTraffic> traffic = trafficByConnection(server.eventsNamed("packet"));
      return traffic.size() == 2 && !traffic.rbegin()->second.media.empty() &&
             traffic.rbegin()->second.media.back() == mediaSent - 1 && traffic.rbegin()->second.sip.back() == sipSent - 1;
   };
   EXPECT_TRUE(runUntil(secondConnectionHasAll, std::chrono::seconds(5))) << log.text();

   EXPECT_TRUE(server.eventsNamed("bad_frame").empty());
   const std::map<std::string, ConnectionTraffic> traffic = trafficByConnection(server.eventsNamed("packet"));
   ASSERT_EQ(traffic.size(), 2u);
   for (const auto& entry : traffic)
   {
      const ConnectionTraffic& connection = entry.second;
      EXPECT_FALSE(connection.media.empty()) << "connection " << entry.first;
      EXPECT_TRUE(increasing(connection.media)) << "connection " << entry.first;
      EXPECT_TRUE(increasing(connection.sip)) << "connection " << entry.first;
      EXPECT_EQ(connection.tornPackets, 0) << "connection " << entry.first;
   }
   EXPECT_EQ(log.count("Tunnel disconnected. Terminating all active calls."), 1u) << log.text();
   EXPECT_EQ(log.countStarting("Bridge [T] failure"), 1u) << log.text();
}

// A tunnel that is down takes every packet the RTP thread queued and drops it with its own line, as
// it would have dropped it when the RTP thread sent it itself: none goes missing in between.
TEST_F(RtpToTunnelTest, WithTheTunnelDownEveryQueuedPacketReachesTheTunnelToBeDropped)
{
   UdpPeer phone;
   relay.registerLocalMedia(mediatest::connection("127.0.0.1", phone.port(), "10.0.0.7", 5004), callId);
   rtpThread = std::thread([this] { relay.rtpLoop(&stop); });

   constexpr std::size_t Datagrams = 12;
   for (std::size_t index = 0; index < Datagrams; ++index)
   {
      phone.sendTo(mediaprobe::rtpSockets(*bridge).front().port(), payload(160));
      // One datagram per pass of the RTP thread: each becomes a packet of its own.
      ASSERT_TRUE(mediatest::waitUntil([&] { return log.count("Sending 172 bytes of RTP to tunnel") == index + 1; }))
         << log.text();
   }
   const auto drops = [&] { return log.count("Attempt to send data to unconnected tunnel, bridge [T]"); };
   EXPECT_EQ(drops(), 0u) << "the RTP thread itself never sends";

   {
      const std::lock_guard<std::recursive_mutex> lock(ovt::BridgeTestAccess::passLock(*bridge));
      relay.flushRtp();
      bridge->sendQueuedRtp();
   }
   EXPECT_EQ(drops(), Datagrams) << log.text();
   EXPECT_FALSE(bridge->isTunnelConnected());
}

}  // namespace
