// The tunnel's media packets as the bridge dispatches them: "RTP0" to the relay toward the phones, and
// "FWLP" and "PLBK" with the two packed addresses they carry, the forward-loopback map and their lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "BridgeUnderTest.h"
#include "MediaRelayInspector.h"
#include "bridge/Bridge.h"
#include "bridge/media/LoopbackPacket.h"
#include "bridge/media/PackedRtp.h"
#include "support/LogCapture.h"

namespace
{

// 192.168.1.20:4000 and 192.168.1.30:5000 as packed addresses (family 2, port and address as on the wire).
constexpr ovt::PackedAddress TunnelSide = 0x1401a8c0a00f0002ULL;
constexpr ovt::PackedAddress LocalPhone = 0x1e01a8c088130002ULL;

// A packet of the tag with a first field of 192.168.1.30:5000 and a second of 192.168.1.20:4000,
// each field opening with the given two family bytes.
std::string loopbackPacket(const char* tag, const char* family = "\x00\x02", const std::string& tail = "")
{
   const std::string first = std::string(family, 2) + std::string("\x13\x88\xc0\xa8\x01\x1e", 6);
   const std::string second = std::string(family, 2) + std::string("\x0f\xa0\xc0\xa8\x01\x14", 6);
   return tag + first + second + tail;
}

class MediaPacketDispatch : public ::testing::Test
{
 protected:
   MediaPacketDispatch() : bridge(siptest::makeBridge()) {}

   void deliver(const std::string& bytes)
   {
      resip::Data packet(bytes);
      bridge->onTunnelPacket(packet);
   }

   tunneltest::LogCapture log{resip::Log::Debug};
   std::unique_ptr<ovt::Bridge> bridge;
};

TEST(LoopbackPacket, ReadsBothFieldsWhateverTheirFamilyBytesAndIgnoresTheRest)
{
   for (const char* family : {"\x00\x02", "\x02\x00", "\xff\xff"})
   {
      const auto pair = ovt::readLoopbackPair(resip::Data(loopbackPacket("FWLP", family, "trailing bytes")));
      ASSERT_TRUE(pair);
      EXPECT_EQ(pair->first, LocalPhone);
      EXPECT_EQ(pair->second, TunnelSide);
   }
   EXPECT_FALSE(ovt::readLoopbackPair(resip::Data(loopbackPacket("FWLP").substr(0, 19))));
}

TEST_F(MediaPacketDispatch, ForwardLoopbackIsRecordedUnderTheTunnelSideAddressAndShown)
{
   deliver(loopbackPacket("FWLP"));
   ASSERT_EQ(mediaprobe::loopbacks(*bridge).size(), 1u);
   EXPECT_EQ(mediaprobe::loopbacks(*bridge).at(TunnelSide), LocalPhone);
   EXPECT_TRUE(log.has("NOTICE", "Forward loopback registered for key 1401a8c0a00f0002: 192.168.1.20:4000 <=> "
                                 "192.168.1.30:5000"))
      << log.text();
}

TEST_F(MediaPacketDispatch, ASecondForwardLoopbackForTheSameKeyReplacesTheFirst)
{
   deliver(loopbackPacket("FWLP"));
   // Same key field (family bytes aside), another phone: 192.168.1.31:5002.
   std::string second = loopbackPacket("FWLP", "\x02\x00");
   second.replace(6, 6, std::string("\x13\x8a\xc0\xa8\x01\x1f", 6));
   deliver(second);
   ASSERT_EQ(mediaprobe::loopbacks(*bridge).size(), 1u);
   EXPECT_EQ(mediaprobe::loopbacks(*bridge).at(TunnelSide), 0x1f01a8c08a130002ULL);
}

TEST_F(MediaPacketDispatch, LoopbackNoticeShowsBothAddressesInPacketOrderAndChangesNoMap)
{
   deliver(loopbackPacket("PLBK"));
   EXPECT_TRUE(log.has("NOTICE", "Loopback: 192.168.1.30:5000 <=> 192.168.1.20:4000")) << log.text();
   EXPECT_TRUE(mediaprobe::loopbacks(*bridge).empty());
}

TEST_F(MediaPacketDispatch, RtpPacketGoesWholeToTheRelayTowardThePhones)
{
   resip::Data packet("RTP0");
   ASSERT_TRUE(ovt::appendPackedRtpBlock(packet, TunnelSide, "voice", 5));
   ASSERT_TRUE(ovt::appendPackedRtpBlock(packet, LocalPhone, "more", 4));
   bridge->onTunnelPacket(packet);
   // Nothing is registered: the relay walks every block and names the packet's first destination.
   EXPECT_EQ(log.countStarting("RTP block, "), 2u) << log.text();
   EXPECT_TRUE(log.has("ERR", "Has no registered RTP session for local destination 192.168.1.20:4000")) << log.text();
   EXPECT_EQ(log.countStarting("Has no registered RTP session"), 1u);
   EXPECT_EQ(log.countStarting("Unknown packet"), 0u);
}

}  // namespace
