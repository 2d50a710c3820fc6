// A bridge's life against real sockets: the start in its order (SIP transport, RTP sockets on even
// ports, tunnel, unique id, RTP thread), the passes, a failed start, two bridges in one run loop, and
// the stop and destruction.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "BridgeHarness.h"
#include "BridgeTestAccess.h"
#include "MediaRelayInspector.h"
#include "UdpPeer.h"
#include "bridge/Bridge.h"
#include "bridge/UdpAndMCastTransport.h"
#include "resip/stack/SipStack.h"
#include "support/LogCapture.h"
#include "support/TestTunnelServer.h"

namespace
{

using Access = ovt::BridgeTestAccess;
using bridgetest::BridgeRunLoop;
using bridgetest::BridgeSection;
using bridgetest::loopbackBridgeKeys;
using bridgetest::RegisteredProcess;
using std::chrono::seconds;


// Builds a minimal SIP OPTIONS request sent from phonePort to bridgePort. callId fills both the
// Call-ID and the end of the Via branch, so each request gets its own transaction id. The pass
// test looks for that id as "tid=first-options" in the printed message.
std::string options(std::uint16_t phonePort, std::uint16_t bridgePort, const std::string& callId)
{
   return "OPTIONS sip:100@127.0.0.1:" + std::to_string(bridgePort) + " SIP/2.0\r\n" +
          "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(phonePort) + ";branch=z9hG4bK" + callId + "\r\n" +
          "Max-Forwards: 70\r\nFrom: <sip:200@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
          "Call-ID: " + callId + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

// Formats the MAC hash as exactly eight lowercase hex digits, keeping leading zeros, which is the
// form the unique id must match after "sbc.". The buffer holds the eight digits plus the
// terminator. For example, 0x1a2b gives "00001a2b".
std::string macHashText(std::uint32_t macHash)
{
   char text[9];
   std::snprintf(text, sizeof(text), "%08x", macHash);
   return text;
}

// Collects the bound port of each of the bridge's RTP sockets in stored order, so the tests can
// check both the count and the spacing.
std::vector<std::uint16_t> rtpPorts(ovt::Bridge& bridge)
{
   std::vector<std::uint16_t> ports;
   for (const ovt::RtpSocket& socket : mediaprobe::rtpSockets(bridge))
   {
      ports.push_back(socket.port());
   }
   return ports;
}

// The log is captured at Debug level so each test can look for the bridge's messages. Each test
// that stops a bridge calls requestStop on the process before bridge.stop.
class BridgeLifecycle : public ::testing::Test
{
 protected:
   tunneltest::LogCapture log{resip::Log::Debug};
   RegisteredProcess process;
};

TEST_F(BridgeLifecycle, StartBindsEverythingInOrderAndStopLeavesNoThread)
{
   tunneltest::TestTunnelServer server;
   BridgeSection section("Office", loopbackBridgeKeys(server.port(), {{"Name", {"Office"}}}));
   ovt::Bridge bridge(section.section());
   // If start fails, log.text() attaches the whole captured log to the failure.
   ASSERT_TRUE(bridge.start()) << log.text();

   const std::vector<std::uint16_t> ports = rtpPorts(bridge);
   ASSERT_EQ(4U, ports.size());
   for (std::size_t index = 0; index < ports.size(); ++index)
   {
      EXPECT_EQ(0, ports[index] % 2) << "port " << ports[index];
      // Each port must equal the first port plus 2 × index. For example, 40000 gives 40000, 40002,
      // 40004 and 40006, a run of even ports with no gap.
      EXPECT_EQ(ports.front() + 2 * index, ports[index]);
   }
   ASSERT_NE(nullptr, Access::localTransport(bridge));
   const ovt::BridgeIdentity identity = bridge.identity();
   EXPECT_EQ("127.0.0.1", identity.boundIp);
   ASSERT_NE(nullptr, ovt::BridgeTestAccess::tunnel(bridge));
   const std::string uniqueId = identity.uniqueId.c_str();
   EXPECT_TRUE(std::regex_match(uniqueId, std::regex("sbc\\.[0-9a-f]{8}"))) << uniqueId;
   // Ties the unique id to the tunnel created during start: it is "sbc." followed by that tunnel's
   // MAC hash in eight hex digits.
   EXPECT_EQ("sbc." + macHashText(Access::tunnel(bridge)->getMacHash()), uniqueId);
   EXPECT_TRUE(log.has("NOTICE", "Tunnel host unique ID=" + uniqueId));
   EXPECT_EQ("RTP0", mediaprobe::pendingRtp(bridge));
   EXPECT_TRUE(mediaprobe::rtpThreadStarted(bridge));
   // indexOf gives a message's position in the captured log, so this asserts that the SIP
   // transport's bind is logged before the tunnel's unique id.
   EXPECT_LT(log.indexOf("Main local UDP transport is bound to 127.0.0.1:" + std::to_string(identity.boundPort)),
             log.indexOf("Tunnel host unique ID=" + uniqueId));

   BridgeRunLoop loop({&bridge}, &server);
   // The run loop drives the bridge and the test tunnel server together. runUntil returns false if
   // the condition is still unmet after ten seconds.
   EXPECT_TRUE(loop.runUntil([&] { return bridge.isTunnelConnected(); }, seconds(10))) << log.text();
   EXPECT_TRUE(server.waitFor("connected", seconds(5)));

   const std::uint16_t sipPort = identity.boundPort;
   process.requestStop();
   // After stop, the RTP thread, the SIP stack and the local transport must all be gone, and the
   // thread's exit line must be logged exactly once.
   bridge.stop();
   EXPECT_FALSE(mediaprobe::rtpThreadStarted(bridge));
   EXPECT_EQ(nullptr, Access::sipStack(bridge));
   EXPECT_EQ(nullptr, Access::localTransport(bridge));
   EXPECT_EQ(1U, log.count("** RTP thread exits")) << log.text();
   // The stack and its transport are gone, so the SIP port can be bound again.
   EXPECT_NO_THROW(bridgetest::UdpPeer again(sipPort));
}

TEST_F(BridgeLifecycle, SecurityModeZeroLeavesTheTunnelPlain)
{
   tunneltest::TestTunnelServer server;
   BridgeSection section("Plain", loopbackBridgeKeys(server.port()));
   ovt::Bridge bridge(section.section());
   ASSERT_TRUE(bridge.start());
   BridgeRunLoop loop({&bridge}, &server);
   // The loop waits for the first packet and then runs 300 ms longer, so packets sent after the
   // first are checked for the "CSR0" tag as well.
   EXPECT_TRUE(loop.runUntil([&] { return !server.eventsNamed("packet").empty(); }, seconds(10)));
   loop.runFor(std::chrono::milliseconds(300));
   for (const tunneltest::ServerEvent& packet : server.eventsNamed("packet"))
   {
      EXPECT_NE("CSR0", packet.field("tag"));
   }
   process.requestStop();
   bridge.stop();
}

TEST_F(BridgeLifecycle, ASecondBridgeOnATakenSipPortFailsItsStartAndTheFirstWorks)
{
   tunneltest::TestTunnelServer server;
   BridgeSection firstSection("First", loopbackBridgeKeys(server.port(), {{"Name", {"First"}}, {"ID", {"1"}}}));
   ovt::Bridge first(firstSection.section());
   ASSERT_TRUE(first.start());
   // The second bridge is given the port the first bridge actually bound. Its transport therefore
   // cannot bind, and its start must fail.
   const std::string sipPort = std::to_string(first.identity().boundPort);
   {
      BridgeSection secondSection("Second", loopbackBridgeKeys(server.port(), {{"Name", {"Second"}},
                                                                              {"ID", {"2"}},
                                                                              {"LocalSipPort", {sipPort}}}));
      // The second bridge lives in its own scope, so it is destroyed before the first bridge is
      // run.
      ovt::Bridge second(secondSection.section());
      EXPECT_FALSE(second.start());
      // The exception line must name the bridge and its ID, and no tunnel may be created for a
      // bridge whose start failed.
      EXPECT_TRUE(log.contains("\n** Resip exception caught while starting bridge 'Second' (2)\n ! Exception: "))
         << log.text();
      EXPECT_EQ(nullptr, ovt::BridgeTestAccess::tunnel(second));
   }
   BridgeRunLoop loop({&first}, &server);
   EXPECT_TRUE(loop.runUntil([&] { return first.isTunnelConnected(); }, seconds(10)));
   process.requestStop();
   first.stop();
}

TEST_F(BridgeLifecycle, TwoBridgesShareOneRunLoopAndEachTakesOneMessagePerPass)
{
   tunneltest::TestTunnelServer server;
   BridgeSection firstSection("A", loopbackBridgeKeys(server.port(), {{"ID", {"1"}}, {"Name", {"A"}}}));
   BridgeSection secondSection("B", loopbackBridgeKeys(server.port(), {{"ID", {"2"}}, {"Name", {"B"}}}));
   ovt::Bridge first(firstSection.section());
   ovt::Bridge second(secondSection.section());
   ASSERT_TRUE(first.start());
   ASSERT_TRUE(second.start());
   BridgeRunLoop loop({&first, &second}, &server);
   EXPECT_TRUE(loop.runUntil([&] { return first.isTunnelConnected() && second.isTunnelConnected(); }, seconds(10)));
   // The server must record two "connected" events, one per bridge.
   EXPECT_TRUE(server.waitFor("connected", seconds(5), 2));

   // Two datagrams waiting for the same bridge are handled in two passes.
   bridgetest::UdpPeer phone;
   const std::uint16_t sipPort = first.identity().boundPort;
   phone.sendTo(sipPort, options(phone.port(), sipPort, "first-options"));
   phone.sendTo(sipPort, options(phone.port(), sipPort, "second-options"));
   // The 100 ms sleep lets both datagrams reach the socket before the pass. The pass then has two
   // waiting and must take only one.
   usleep(100000);
   testing::internal::CaptureStdout();
   loop.pass();
   const std::string afterOnePass = testing::internal::GetCapturedStdout();
   EXPECT_EQ(1U, log.countStarting("Got local SIP message:")) << log.text();
   // The request line in the captured stdout shows that the first datagram sent is the one handled
   // in the first pass.
   EXPECT_NE(std::string::npos, afterOnePass.find("Got local SIP message:\nSipReq:  OPTIONS 100@127.0.0.1:" +
                                                  std::to_string(sipPort) + " tid=first-options"))
      << afterOnePass;
   loop.pass();
   EXPECT_EQ(2U, log.countStarting("Got local SIP message:"));

   process.requestStop();
   first.stop();
   second.stop();
}

TEST(InNamespace, RtpSocketsSkipOddAndTakenPortsUpward)
{
   // Skipped unless the run was started in the named namespace setup, because the port numbers
   // below depend on it.
   if (bridgetest::namespaceSetup() != "one-ephemeral-port")
   {
      GTEST_SKIP() << "runs in support/run_in_namespace.sh one-ephemeral-port";
   }
   tunneltest::LogCapture log(resip::Log::Debug);
   RegisteredProcess process;
   // The system can only choose 40001 (odd); 40002 is taken, so the search goes 40002, 40003 (odd
   // again), 40004, and the next sockets follow at 40006 and 40008.
   const bridgetest::UdpPeer taken(40002, "0.0.0.0");
   BridgeSection section("Office", loopbackBridgeKeys(5500, {{"LocalSipPort", {"5070"}}, {"NumRtpPorts", {"3"}}}));
   ovt::Bridge bridge(section.section());
   ASSERT_TRUE(bridge.start()) << log.text();
   EXPECT_EQ((std::vector<std::uint16_t>{40004, 40006, 40008}), rtpPorts(bridge)) << log.text();
   EXPECT_EQ(1U, log.countStarting("Can not bind RTP socket to 0.0.0.0:40002; error ")) << log.text();
   process.requestStop();
   bridge.stop();
}

TEST(InNamespace, NoRtpPortFailsTheStartAndTheDestroyedBridgeFreesItsSipPort)
{
   if (bridgetest::namespaceSetup() != "one-ephemeral-port")
   {
      GTEST_SKIP() << "runs in support/run_in_namespace.sh one-ephemeral-port";
   }
   tunneltest::LogCapture log(resip::Log::Debug);
   BridgeSection section("Office", loopbackBridgeKeys(5500, {{"Name", {"Office"}}, {"LocalSipPort", {"5070"}}}));
   // The peer takes 40001, the only port the system can hand out here, so no RTP socket can be
   // bound and start must fail.
   const bridgetest::UdpPeer onlyPort(40001, "0.0.0.0");
   {
      ovt::Bridge bridge(section.section());
      EXPECT_FALSE(bridge.start());
      EXPECT_TRUE(log.has("ERR", "No RTP socket could be bound for bridge 'Office' (4660)")) << log.text();
      EXPECT_EQ(nullptr, ovt::BridgeTestAccess::tunnel(bridge));
   }
   resip::SipStack stack;
   EXPECT_NO_THROW(UdpAndMCastTransport(stack, "127.0.0.1", 5070));
}

TEST(InNamespace, AMessageToATransportWithoutAddressMakesItLookAgain)
{
   if (bridgetest::namespaceSetup() != "loopback-only")
   {
      GTEST_SKIP() << "runs in support/run_in_namespace.sh loopback-only";
   }
   tunneltest::LogCapture log(resip::Log::Debug);
   RegisteredProcess process;
   BridgeSection section("Office", loopbackBridgeKeys(5500, {{"LocalSipAddr", {"0.0.0.0"}}, {"LocalSipPort", {"5070"}}}));
   ovt::Bridge bridge(section.section());
   ASSERT_TRUE(bridge.start()) << log.text();
   const std::string boundLine = "Main local UDP transport is bound to 0.0.0.0:5070";
   EXPECT_EQ(1U, log.count(boundLine));
   bridgetest::UdpPeer phone;
   phone.sendTo(5070, options(phone.port(), 5070, "look-again"));
   // A null server runs the loop with no tunnel server.
   BridgeRunLoop loop({&bridge}, nullptr);
   EXPECT_TRUE(loop.runUntil([&] { return log.countStarting("Got local SIP message:") == 1; }, seconds(5)));
   // The detection runs again, before the message is logged.
   const std::vector<std::string> messages = log.messages();
   const auto gotMessage = std::find(messages.begin(), messages.end(), "Got local SIP message:");
   // The bound line must appear twice before the first "Got local SIP message:" entry: once from
   // start, and once from the detection the incoming message triggers.
   EXPECT_EQ(2, std::count(messages.begin(), gotMessage, boundLine)) << log.text();
   process.requestStop();
   bridge.stop();
}

}  // namespace
