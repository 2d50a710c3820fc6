// What the bridge does with its tunnel's reports: the connected flag, the lost tunnel that ends every
// call, and each packet by its tag, malformed and short ones included.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "BridgeTestAccess.h"
#include "BridgeUnderTest.h"
#include "MediaRelayInspector.h"
#include "SipText.h"
#include "bridge/Bridge.h"
#include "bridge/call/CallSession.h"
#include "resip/sip/SipMessage.h"
#include "service/HexDump.h"
#include "support/DescriptorLimit.h"
#include "support/LogCapture.h"

namespace
{

using Access = ovt::BridgeTestAccess;

// Start of the warning for a Sip0 packet that does not parse. Tests expect a newline after it,
// then the packet's text, tag included.
const char* const Unparsable = "Couldn't build SIP message from tunnel's packet:";

// Each test gets a fresh bridge and captures the log at Debug. deliver hands the bytes to
// onTunnelPacket the way the tunnel would.
class TunnelNotifications : public ::testing::Test
{
 protected:
   TunnelNotifications() : bridge(siptest::makeBridge()) {}

   void deliver(const std::string& bytes)
   {
      resip::Data packet(bytes);
      bridge->onTunnelPacket(packet);
   }

   // The dump block expected in the log: a header line, a dashed rule, then a hex dump of the
   // whole packet, tag included. The size is cast to the int32_t that hexDump takes.
   std::string dumpOf(const std::string& bytes) const
   {
      return "Dump:\r\n--------\r\n" + ovt::hexDump(bytes.data(), static_cast<std::int32_t>(bytes.size())).str();
   }

   tunneltest::LogCapture log{resip::Log::Debug};
   std::unique_ptr<ovt::Bridge> bridge;
};

TEST_F(TunnelNotifications, LostTunnelClearsTheFlagAndWarnsEveryTime)
{
   // Reported twice, and the warning is expected twice: it is written on every report, not only
   // when the flag changes.
   bridge->onTunnelDisconnected();
   EXPECT_FALSE(bridge->isTunnelConnected());
   bridge->onTunnelDisconnected();
   EXPECT_EQ(log.count("Tunnel disconnected. Terminating all active calls."), 2u) << log.text();
   EXPECT_TRUE(log.has("WARNING", "Tunnel disconnected. Terminating all active calls."));

   auto request = siptest::phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
   // While the tunnel is down, sending is refused. After onTunnelConnected the same request goes.
   EXPECT_FALSE(bridge->sendToTunnel(*request));
   bridge->onTunnelConnected();
   EXPECT_TRUE(bridge->isTunnelConnected());
   EXPECT_TRUE(bridge->sendToTunnel(*request));
}

// The bridge takes no lock: its passes and tunnel reports belong to one thread, and a report from any
// other is a fault the checked builds stop at.
TEST_F(TunnelNotifications, ALostTunnelReportedOffTheRunLoopsThreadIsRefused)
{
#ifdef NDEBUG
   GTEST_SKIP() << "the check is an assertion";
#endif
   ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
   // Called on the test's own thread this is accepted. Only the call from the new thread is
   // expected to abort with the message.
   bridge->onTunnelDisconnected();
   EXPECT_DEATH(std::thread([this] { bridge->onTunnelDisconnected(); }).join(), "off its run loop's thread");
}

TEST_F(TunnelNotifications, LostTunnelTerminatesEveryCallInCallIdOrderWhileEachLeavesTheMap)
{
   // Calls are added out of order so the test can show that termination follows Call-ID order, not
   // insertion order.
   for (const char* callId : {"c-2", "c-3", "c-1"})
   {
      auto invite = siptest::phoneRequest("INVITE", "sip:200@10.0.0.5:5080");
      invite->header(resip::h_CallId).value() = callId;
      invite->setFromExternal(true);
      ASSERT_TRUE(bridge->handleLocalRequest(*invite)) << callId;
   }
   ASSERT_EQ(Access::sessions(*bridge).size(), 3u);
   // A weak_ptr owns nothing, so expired() after the walk shows that nothing else kept session c-1
   // alive.
   const std::weak_ptr<ovt::CallSession> first = Access::sessions(*bridge).find("c-1");

   bridge->onTunnelDisconnected();

   const long one = log.indexOf("Terminating call session c-1");
   const long two = log.indexOf("Terminating call session c-2");
   const long three = log.indexOf("Terminating call session c-3");
   ASSERT_GE(one, 0) << log.text();
   EXPECT_LT(one, two);
   EXPECT_LT(two, three);
   // Each phone's unanswered INVITE is refused as the tunnel is gone.
   EXPECT_EQ(log.countStarting("Sending SIP message to local SIP stack: SIP/2.0 480 Tunnel is disconnected"), 3u)
      << log.text();
   EXPECT_TRUE(Access::sessions(*bridge).empty());
   EXPECT_TRUE(first.expired()) << "a session that left the map ends with the walk's copy";
   EXPECT_FALSE(bridge->isTunnelConnected());
}

TEST_F(TunnelNotifications, SipPacketWithNothingAfterTheTagIsOnlyWarnedAbout)
{
   deliver("Sip0");
   EXPECT_TRUE(log.has("WARNING", Unparsable)) << log.text();
   // The warning is followed by the packet text itself, which here is just the four tag bytes.
   EXPECT_TRUE(log.contains(std::string(Unparsable) + "\nSip0\n")) << log.contents();
   EXPECT_EQ(log.countStarting("Received SIP message"), 0u);
   EXPECT_EQ(log.countStarting("Unknown packet"), 0u);
}

TEST_F(TunnelNotifications, SipPacketIsParsedFromTheFifthByteAndRouted)
{
   auto invite = siptest::pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
   const std::string text = siptest::wireText(*invite);
   // The tag's four bytes are stripped. The rest is expected in the log verbatim, and a session is
   // created under the request's Call-ID.
   deliver("Sip0" + text);
   EXPECT_TRUE(log.contains("Received SIP message from tunnel:\n" + text)) << log.contents();
   EXPECT_TRUE(Access::sessions(*bridge).contains("call-1@192.168.1.20"));

   // Only the first four bytes are the tag: a fifth byte belongs to the text, which then is no SIP.
   deliver("Sip01");
   EXPECT_TRUE(log.contains(std::string(Unparsable) + "\nSip01\n")) << log.contents();
   EXPECT_EQ(log.countStarting("Unknown packet"), 0u);
}

TEST_F(TunnelNotifications, SipPacketWhoseRequestUriCannotBeReadGoesNoFurther)
{
   auto options = siptest::pbxRequest("OPTIONS", "sip:100@192.168.1.20:5062");
   std::string text = siptest::wireText(*options);
   text.replace(text.find("sip:100@192.168.1.20:5062"), 25, "sip:@7.0.0.2;b=@");
   deliver("Sip0" + text);
   EXPECT_TRUE(log.has("WARNING", Unparsable)) << log.text();
   EXPECT_EQ(log.countStarting("Received SIP message"), 0u) << log.text();
   EXPECT_EQ(log.countStarting("Sending SIP message to local SIP stack"), 0u) << log.text();
}

// The line is written for the first such packet, then counted: a flood of them writes no more.
TEST_F(TunnelNotifications, AnExceptionWhileRoutingIsLoggedOnceAndTheNextPacketIsHandled)
{
   for (int copy = 0; copy < 20; ++copy)
   {
      // Each copy has a CSeq with a method but no number. The failure is expected while routing,
      // after parsing, so it is caught rather than reported as unparsable.
      deliver("Sip0INVITE sip:100@192.168.1.20 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bKx\r\n"
              "Max-Forwards: 70\r\nFrom: <sip:200@10.0.0.5>;tag=a\r\nTo: <sip:100@192.168.1.20>\r\n"
              "Call-ID: broken@10.0.0.5\r\nCSeq: INVITE\r\n\r\n");
   }
   EXPECT_EQ(log.occurrences("\n** Resip exception caught while processing SIP message from Tunnel\n ! Exception: "),
             1u)
      << log.contents();
   EXPECT_TRUE(Access::sessions(*bridge).empty());

   auto invite = siptest::pbxRequest("INVITE", "sip:100@192.168.1.20:5062");
   deliver("Sip0" + siptest::wireText(*invite));
   // A well-formed INVITE after the flood still creates its session, so the caught exceptions left
   // the bridge working.
   EXPECT_EQ(Access::sessions(*bridge).size(), 1u);
}

// A PBX's INVITE whose handling needs a socket (the probe for the phone's local address) when none
// can be had: the session and the media mapping made before the failure go again, and the PBX gets
// its final answer instead of silence.
TEST_F(TunnelNotifications, ARequestThatRunsOutOfDescriptorsMidwayIsAnswered503AndLeavesNothingBehind)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own while the limit is down";
#endif
   // Opens an RTP socket before descriptors run out, so the mapping the call makes, and its
   // removal, can be checked on rtpSockets().front().
   ASSERT_TRUE(Access::media(*bridge).addSocket(0));
   const std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.7\r\ns=-\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\n"
                           "m=audio 5004 RTP/AVP 0\r\n";
   std::string text = siptest::wireText(*siptest::pbxRequest("INVITE", "sip:100@192.168.1.20:5062",
                                                             {"Content-Type: application/sdp"}));
   const std::string noBody = "Content-Length: 0\r\n\r\n";
   text.replace(text.rfind(noBody), noBody.size(), "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
   {
      // While this object lives no new descriptor can be had. Leaving the block restores the limit
      // before the retry below.
      const tunneltest::DescriptorLimit noneLeft;
      ASSERT_TRUE(noneLeft.active());
      deliver("Sip0" + text);
   }
   EXPECT_TRUE(Access::sessions(*bridge).empty());
   EXPECT_TRUE(mediaprobe::localMedia(*bridge).empty());
   EXPECT_TRUE(mediaprobe::rtpSockets(*bridge).front().getMappings().empty());
   EXPECT_EQ(log.occurrences(" failed midway; answered 503 Service Unavailable"), 1u) << log.text();
   EXPECT_TRUE(log.contains("Sent to tunnel:\nSIP/2.0 503 Service Unavailable\r\n")) << log.contents();
   EXPECT_TRUE(log.contains("CSeq: 1 INVITE\r\n")) << log.contents();

   // With descriptors again the same call goes through.
   deliver("Sip0" + text);
   EXPECT_EQ(Access::sessions(*bridge).size(), 1u) << log.text();
   EXPECT_EQ(mediaprobe::rtpSockets(*bridge).front().getMappings().size(), 1u) << log.text();
}

// The signature is the first four bytes, or the whole packet when it is shorter. The tag match is
// case-sensitive, so "sip0" is unknown. An empty packet gets an empty signature and is not tried
// as SIP.
TEST_F(TunnelNotifications, UnknownTagsAndPacketsShorterThanATagAreLoggedWithTheirDump)
{
   struct Case
   {
      std::string packet;
      std::string signature;
   } const cases[] = {
      {"XYZW1234", "XYZW"},
      {"sip0INVITE", "sip0"},
      {std::string("\x01\x02\x03\x04\x05", 5), std::string("\x01\x02\x03\x04", 4)},
      {"Sip", "Sip"},
      {"R", "R"},
   };
   for (const Case& c : cases)
   {
      deliver(c.packet);
      EXPECT_TRUE(log.has("NOTICE", "Unknown packet: signature = " + c.signature)) << log.text();
      EXPECT_TRUE(log.contains(dumpOf(c.packet))) << log.contents();
   }
   deliver("");
   EXPECT_TRUE(log.has("NOTICE", "Unknown packet: signature = ")) << log.text();
   EXPECT_EQ(log.countStarting("Couldn't build"), 0u);

   // The same odd packet again and again: shown once, then counted.
   for (int copy = 0; copy < 1000; ++copy)
   {
      deliver("XYZW1234");
   }
   EXPECT_EQ(log.count("Unknown packet: signature = XYZW"), 1u);
   // Six lines: the five rows plus the empty packet. The 1000 repeats of a signature already shown
   // add none.
   EXPECT_EQ(log.countStarting("Unknown packet: signature = "), 6u);
}

// Twenty bytes is the four-byte tag plus two eight-byte packed addresses. The three sizes, for
// each of the two tags, give six warnings. The 1000 twelve-byte copies add none, and nothing is
// registered or logged as a loopback.
TEST_F(TunnelNotifications, LoopbackPacketsShorterThanTwentyBytesAreDroppedUnread)
{
   for (const char* tag : {"FWLP", "PLBK"})
   {
      for (const std::size_t size : {4u, 12u, 19u})
      {
         // size - 4 filler bytes follow the tag, so the packet is exactly size bytes long, 19 at
         // most.
         const std::string packet = tag + std::string(size - 4, '\x01');
         deliver(packet);
         EXPECT_TRUE(log.has("WARNING", "Short packet: signature = " + std::string(tag) + ", " +
                                           std::to_string(size) + " bytes, 20 expected"))
            << log.text();
         EXPECT_TRUE(log.contains(dumpOf(packet))) << log.contents();
      }
   }
   for (int copy = 0; copy < 1000; ++copy)
   {
      deliver("FWLP" + std::string(8, '\x01'));
   }
   EXPECT_EQ(log.countStarting("Short packet: signature = "), 6u);
   EXPECT_TRUE(mediaprobe::loopbacks(*bridge).empty());
   EXPECT_EQ(log.countStarting("Forward loopback"), 0u);
   EXPECT_EQ(log.countStarting("Loopback:"), 0u);
}

}  // namespace
