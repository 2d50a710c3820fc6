// The relay both ways: "RTP0" packets from the tunnel delivered to phones on loopback, the flush of
// the outgoing packet to the tunnel. The RTP thread itself is tested in threads/.
#include <gtest/gtest.h>

#include "BridgeTestAccess.h"
#include "MediaTestKit.h"
#include "bridge/media/MediaGathering.h"
#include "bridge/media/MediaRelay.h"
#include "bridge/media/PackedRtp.h"
#include "resip/sip/Tuple.h"
#include "support/LogCapture.h"

namespace
{
using mediatest::connection;
using mediatest::ip;
using mediatest::net;
using mediatest::payload;
using mediatest::UdpPeer;

// Quiet is checked this long: loopback delivers within microseconds.
constexpr int QuietMs = 50;

class RtpRelayTest : public ::testing::Test
{
 protected:
   RtpRelayTest()
       : log(resip::Log::Debug), bridge(mediatest::makeBridge()), relay(ovt::BridgeTestAccess::media(*bridge))
   {
      mediatest::addRtpSockets(*bridge, 1);
   }

   // A phone's media registered as the phone's SDP would register it.
   std::shared_ptr<ovt::RtpMediumConnection> registerPhone(const UdpPeer& phone)
   {
      const auto media = connection("127.0.0.1", phone.port());
      relay.registerLocalMedia(media, callId);
      return media;
   }

   static void addBlock(resip::Data& packet, ovt::PackedAddress destination, const std::string& datagram)
   {
      ASSERT_TRUE(ovt::appendPackedRtpBlock(packet, destination, datagram.data(), datagram.size()));
   }

   static void expectReceives(const UdpPeer& phone, const std::string& datagram)
   {
      std::string received;
      ASSERT_TRUE(phone.receive(received)) << "nothing came for " << phone.port();
      EXPECT_EQ(received, datagram);
   }

   static void expectQuiet(const UdpPeer& phone)
   {
      std::string received;
      EXPECT_FALSE(phone.receive(received, QuietMs)) << "unexpected " << received.size() << " bytes";
   }

   tunneltest::LogCapture log;
   std::unique_ptr<ovt::Bridge> bridge;
   ovt::MediaRelay& relay;
   // The call its media is registered for.
   const resip::Data callId{"relay@phone"};
};

TEST_F(RtpRelayTest, EachBlockGoesToThePhoneItNames)
{
   UdpPeer first;
   UdpPeer second;
   const auto firstMedia = registerPhone(first);
   registerPhone(second);
   // The learnt source port plays no part toward the phone.
   ovt::RtpMediumConnectionTestAccess::setActualPort(*firstMedia, net(9));
   resip::Data packet("RTP0");
   addBlock(packet, ovt::packAddress(net(first.port()), ip("127.0.0.1")), payload(160, 'a'));
   addBlock(packet, ovt::packAddress(net(second.port()), ip("127.0.0.1")), payload(20, 'k'));
   addBlock(packet, ovt::packAddress(net(first.port()), ip("127.0.0.1")), payload(3, 'x'));
   relay.sendRtpToLocal(packet);
   expectReceives(first, payload(160, 'a'));
   expectReceives(first, payload(3, 'x'));
   expectReceives(second, payload(20, 'k'));
   EXPECT_EQ(log.countStarting("Local RTP sent "), 3u);
}

// One call that just ended must not cost the other calls in the same packet their media.
TEST_F(RtpRelayTest, ABlockWithoutLocalMediaIsSkippedAndTheRestDelivered)
{
   UdpPeer first;
   UdpPeer third;
   registerPhone(first);
   registerPhone(third);
   resip::Data packet("RTP0");
   addBlock(packet, ovt::packAddress(net(first.port()), ip("127.0.0.1")), "first");
   addBlock(packet, ovt::packAddress(net(9), ip("127.0.0.1")), "nobody");
   addBlock(packet, ovt::packAddress(net(third.port()), ip("127.0.0.1")), "third");
   relay.sendRtpToLocal(packet);
   expectReceives(first, "first");
   expectReceives(third, "third");
   EXPECT_TRUE(log.has("ERR", "Has no registered RTP session for local destination 127.0.0.1:9")) << log.text();
   EXPECT_EQ(log.countStarting("Has no registered RTP session"), 1u);
}

// A packet of thousands of blocks for nobody writes one line, and later such packets only a count.
TEST_F(RtpRelayTest, BlocksForNobodyCostOneLineNotOnePerBlock)
{
   UdpPeer phone;
   registerPhone(phone);
   resip::Data packet("RTP0");
   for (int block = 0; block < 5000; ++block)
   {
      addBlock(packet, ovt::packAddress(net(static_cast<std::uint16_t>(1000 + block)), ip("127.0.0.1")), "x");
   }
   addBlock(packet, ovt::packAddress(net(phone.port()), ip("127.0.0.1")), "voice");
   for (int copy = 0; copy < 3; ++copy)
   {
      relay.sendRtpToLocal(packet);
      expectReceives(phone, "voice");
   }
   EXPECT_EQ(log.countStarting("Has no registered RTP session"), 1u);
   EXPECT_TRUE(log.has("ERR", "Has no registered RTP session for local destination 127.0.0.1:1000"));
}

TEST_F(RtpRelayTest, AShortFormBlockNamesNoDestinationAndIsSkipped)
{
   UdpPeer phone;
   registerPhone(phone);
   resip::Data packet("RTP0");
   packet += resip::Data(std::string("\x0a\x80\x40\x00", 4) + "abcdef");
   addBlock(packet, ovt::packAddress(net(phone.port()), ip("127.0.0.1")), "after");
   relay.sendRtpToLocal(packet);
   expectReceives(phone, "after");
   expectQuiet(phone);
   EXPECT_TRUE(log.has("ERR", "Has no registered RTP session for local destination 0.0.0.0:0")) << log.text();
}

TEST_F(RtpRelayTest, AnExpiredEntryIsErasedAndCostsOnlyItsBlock)
{
   UdpPeer phone;
   UdpPeer endedPhone;
   registerPhone(phone);
   const ovt::PackedAddress ended = ovt::packAddress(net(endedPhone.port()), ip("127.0.0.1"));
   {
      const auto gone = connection("127.0.0.1", endedPhone.port());
      mediaprobe::localMedia(*bridge)[ended] = gone;
   }
   resip::Data packet("RTP0");
   addBlock(packet, ended, "lost");
   addBlock(packet, ovt::packAddress(net(phone.port()), ip("127.0.0.1")), "kept");
   relay.sendRtpToLocal(packet);
   expectReceives(phone, "kept");
   expectQuiet(endedPhone);
   EXPECT_EQ(mediaprobe::localMedia(*bridge).count(ended), 0u);
   EXPECT_EQ(log.countStarting("Has no registered RTP session"), 0u);
}

TEST_F(RtpRelayTest, AConnectionWithoutSocketLosesItsBlocksSilently)
{
   UdpPeer phone;
   UdpPeer unplaced;
   registerPhone(phone);
   const auto withoutSocket = connection("127.0.0.1", unplaced.port());
   mediaprobe::localMedia(*bridge)[withoutSocket->localKey()] = withoutSocket;
   resip::Data packet("RTP0");
   addBlock(packet, withoutSocket->localKey(), "lost");
   addBlock(packet, ovt::packAddress(net(phone.port()), ip("127.0.0.1")), "kept");
   relay.sendRtpToLocal(packet);
   expectReceives(phone, "kept");
   expectQuiet(unplaced);
   EXPECT_EQ(log.countStarting("Has no registered RTP session"), 0u);
}

TEST_F(RtpRelayTest, AnInvalidBlockEndsThePacket)
{
   UdpPeer phone;
   registerPhone(phone);
   const ovt::PackedAddress address = ovt::packAddress(net(phone.port()), ip("127.0.0.1"));
   resip::Data packet("RTP0");
   addBlock(packet, address, "before");
   packet += resip::Data(std::string("\x07\x00", 2));
   addBlock(packet, address, "after");
   relay.sendRtpToLocal(packet);
   expectReceives(phone, "before");
   expectQuiet(phone);
   EXPECT_EQ(log.countStarting("Invalid packed RTP at offset 14, total length"), 1u) << log.text();
}

TEST_F(RtpRelayTest, FlushHandsOverOnlyAPacketWithABlock)
{
   std::vector<std::string> handedOver;
   const auto drain = [&] {
      relay.toTunnel().drain([&](const resip::Data& packet) { handedOver.push_back(packet.str()); });
   };
   relay.flushRtp();
   drain();
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0");
   EXPECT_EQ(log.countStarting("Sending "), 0u);
   EXPECT_TRUE(handedOver.empty());

   const std::string rtp = payload(160);
   resip::Data& pending = mediaprobe::rtpOut(*bridge);
   ovt::appendPackedRtpBlock(pending, ovt::packAddress(net(5004), ip("10.0.0.7")), rtp.data(), rtp.size());
   const std::string packet = pending.str();
   relay.flushRtp();
   EXPECT_TRUE(log.has("DEBUG", "Sending 172 bytes of RTP to tunnel")) << log.text();
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0");
   drain();
   ASSERT_EQ(handedOver.size(), 1u);
   EXPECT_EQ(handedOver.front(), packet);
}

TEST_F(RtpRelayTest, FlushPassesThePacketToTheTunnel)
{
   // A tunnel that never connected: it takes the packet and drops it with its own line.
   ovt::BridgeTestAccess::giveTunnel(*bridge, std::make_unique<ovt::TunnelTcp>(
                                                 *bridge, resip::Tuple(), resip::Tuple("127.0.0.1", 5000, resip::TCP),
                                                 1, 0, "T"));
   mediaprobe::rtpOut(*bridge) += resip::Data(std::string(168, '\0'));
   relay.flushRtp();
   bridge->sendQueuedRtp();
   EXPECT_TRUE(log.has("ERR", "Attempt to send data to unconnected tunnel, bridge [T]")) << log.text();
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0");
   ovt::BridgeTestAccess::giveTunnel(*bridge, nullptr);
}

// The RTP thread gathers only media that comes fast enough for the moment to fill: three datagrams
// at the rate of the last wake-up. Phones at 50 packets a second, even a hundred of them, are never
// held; a stream of 50,000 a second is.
TEST(MediaGathering, HoldsOnlyMediaThatComesFastEnoughToGather)
{
   using std::chrono::microseconds;
   using std::chrono::milliseconds;
   struct Case
   {
      int datagrams;
      std::chrono::steady_clock::duration since;
      bool dense;
   };
   const Case cases[] = {
      {1, milliseconds(20), false},    // one phone
      {1, microseconds(200), false},   // a hundred phones, 5,000 a second
      {1, microseconds(100), false},   // 10,000 a second
      {3, microseconds(200), false},   // 15,000 a second
      {3, microseconds(100), true},    // 30,000 a second
      {1, microseconds(20), true},     // 50,000 a second, woken for each
      {6, microseconds(150), true},    // the same, gathered
      {2, microseconds(150), false},   // slowing down: the next wake-up waits for the socket again
      {0, microseconds(1), false},     // a wake-up that read nothing
   };
   for (const Case& c : cases)
   {
      EXPECT_EQ(ovt::MediaGathering::dense(c.datagrams, c.since), c.dense)
         << c.datagrams << " datagrams after " << std::chrono::duration_cast<microseconds>(c.since).count() << " us";
   }
}

}  // namespace
