// Packets across a live tunnel: order, reading limits, reassembly and the refusals.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TunnelLinkFixture.h"
#include "support/DescriptorLimit.h"

namespace tunneltest
{
namespace
{

// What the bridge sent: keep-alives and the tunnel's own first packet left out.
std::vector<std::string> dataPacketsOf(const std::vector<ServerEvent>& events)
{
   // Each event's tag decides: any tag other than LAPK and YSMA keeps its hex, in arrival order.
   // The tests compare whole lists, so a keep-alive landing between data packets would otherwise
   // break equality.
   std::vector<std::string> hexes;
   for (const ServerEvent& event : events)
   {
      if (event.field("tag") != "LAPK" && event.field("tag") != "YSMA")
      {
         hexes.push_back(event.field("hex"));
      }
   }
   return hexes;
}

TEST_F(TunnelLinkTest, DeliversServerPacketsInOrderWithMediaFirst)
{
   connectTunnel();
   // The media packet is posted third, but the expected list has it first. The Sip0 packets keep
   // their relative order behind it.
   ASSERT_TRUE(serverDo(R"({"cmd": "send_many", "packets": [{"tag": "Sip0", "text": "one"},)"
                        R"( {"tag": "Sip0", "text": "two"}, {"tag": "RTP0", "text": "media"}, {"tag": "Sip0", "text": "three"}]})"));
   // Stops as soon as the bridge holds four packets. It fails if that takes longer than the limit
   // of 3000.
   ASSERT_TRUE(runUntil([&] { return bridge.packets.size() == 4; }, 3000));
   EXPECT_EQ(bridge.packets, (std::vector<std::string>{"RTP0media", "Sip0one", "Sip0two", "Sip0three"}));
}

TEST_F(TunnelLinkTest, SendsPacketsInOrderAsFrames)
{
   connectTunnel();
   // The FWLP payload is built with an explicit length of 8, so its zero bytes survive the
   // std::string construction and travel as data.
   const std::vector<std::string> sent = {"Sip0INVITE", "RTP0" + std::string(200, '\x01'), "Sip0ACK",
                                          "FWLP" + std::string("\x00\x02\x13\x88\x7f\x00\x00\x01", 8)};
   for (const std::string& packet : sent)
   {
      tunnel->send(resip::Data(packet));
   }
   // Only the count is awaited here. The byte-for-byte check follows, against hexOf of each packet
   // in send order.
   ASSERT_TRUE(runUntil([&] { return dataPacketsOf(serverPackets()).size() == sent.size(); }, 3000));
   std::vector<std::string> expected;
   for (const std::string& packet : sent)
   {
      expected.push_back(hexOf(packet));
   }
   EXPECT_EQ(dataPacketsOf(serverPackets()), expected);
   // An empty bad_frame list means the server parsed every frame the tunnel wrote.
   EXPECT_TRUE(server.eventsNamed("bad_frame").empty());
}

TEST_F(TunnelLinkTest, ReadsAtMost32FramesOfOneWriteInAPass)
{
   connectTunnel();
   std::string packets;
   for (int i = 0; i < 40; ++i)
   {
      // The separator is only added from the second entry on: i = 0 gives the bare first object
      // and i = 1 prefixes ", ". The result is a valid JSON array of 40 packets with texts 0 to
      // 39.
      packets += std::string(i ? ", " : "") + R"({"tag": "Sip0", "text": ")" + std::to_string(i) + "\"}";
   }
   const int id = server.post(R"({"cmd": "send_many", "packets": [)" + packets + "]}");
   // Wait for the write without reading the tunnel, so that all 40 frames wait in the socket.
   ASSERT_TRUE(server.waitForAnswer(id));
   pass(200);
   // One pass takes frames 0 to 31, so the last is Sip031. If a pass read everything, the size
   // would already be 40.
   ASSERT_EQ(bridge.packets.size(), 32u);
   EXPECT_EQ(bridge.packets.back(), "Sip031");
   pass(200);
   // The second pass takes the remaining eight, ending at Sip039.
   ASSERT_EQ(bridge.packets.size(), 40u);
   EXPECT_EQ(bridge.packets.back(), "Sip039");
}

TEST_F(TunnelLinkTest, ReassemblesTrickledHeaderAndSplitPayload)
{
   connectTunnel();
   // The frame comes in pieces 30 ms apart, so the tunnel sees an incomplete header over several
   // passes.
   ASSERT_TRUE(serverDo(R"({"cmd": "trickle", "tag": "Sip0", "text": "slow", "gap_ms": 30})"));
   // Scheduled writes of two commands would interleave on the stream: one frame at a time.
   ASSERT_TRUE(runUntil([&] { return bridge.packets.size() == 1; }, 3000));
   // The split points cut this frame into three writes, 150 ms apart.
   ASSERT_TRUE(serverDo(R"({"cmd": "send", "tag": "Sip0", "text": "0123456789", "split": [2, 6], "gap_ms": 150})"));
   ASSERT_TRUE(runUntil([&] { return bridge.packets.size() == 2; }, 3000));
   EXPECT_EQ(bridge.packets, (std::vector<std::string>{"Sip0slow", "Sip00123456789"}));
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Connected);
   // At least one read found a frame incomplete and went back for more instead of failing the
   // link.
   EXPECT_GE(countInLog("bytes are in, trying to read another"), 1u);
}

TEST_F(TunnelLinkTest, InvalidHeaderEndsTheLink)
{
   connectTunnel();
   // Raw bytes skip the server's framing. The log below names the signature the tunnel rejected.
   ASSERT_TRUE(serverDo(R"({"cmd": "send_raw", "hex": "10000000536970306100"})"));
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects == 1; }, 3000));
   EXPECT_TRUE(bridge.packets.empty()) << "nothing after a bad header is read";
   // One bad header must give exactly one line of each kind: the signature, the socket error, and
   // the bridge failure.
   EXPECT_EQ(countInLog("Invalid signature received: 0x10\n"), 1u);
   EXPECT_EQ(countInLog("Socket error (22): while reading packet from tunnel at while reading packet from tunnel "
                        "(TunnelTcp::process)"),
             1u);
   EXPECT_EQ(countInLog("Bridge [TestBridge] failure 'Invalid signature received' on TCP connection: while reading "
                        "packet from tunnel"),
             1u);
}

TEST_F(TunnelLinkTest, ZeroLengthFrameReadsAsPeerClose)
{
   connectTunnel();
   // The link ends with the same message as a peer close.
   ASSERT_TRUE(serverDo(R"({"cmd": "send_raw", "hex": "0000ffff"})"));
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects == 1; }, 3000));
   EXPECT_EQ(countInLog("is disconnected; error: Connection is terminated by peer - while reading packet data from "
                        "tunnel"),
             1u);
}

TEST_F(TunnelLinkTest, SendBeforeConnectIsLoggedAndDropped)
{
   ASSERT_TRUE(tunnel->init());
   tunnel->send(resip::Data("Sip0early"));
   ASSERT_TRUE(tunnel->connect());
   // Connecting until a pass sees the connect accepted: still refused, media included.
   tunnel->send(resip::Data("RTP0early"));
   // Both early sends are counted, the one before connect and the one before it was accepted.
   EXPECT_EQ(countInLog("Attempt to send data to unconnected tunnel, bridge [TestBridge]"), 2u);
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000));
   tunnel->send(resip::Data("Sip0late"));
   ASSERT_TRUE(runUntil([&] { return !dataPacketsOf(serverPackets()).empty(); }, 3000));
   // Only Sip0late arrives, so the refused packets were dropped, not held for later.
   EXPECT_EQ(dataPacketsOf(serverPackets()), std::vector<std::string>{hexOf("Sip0late")});
}

TEST_F(TunnelLinkTest, OversizedPacketIsRefusedAndTheStreamStaysIntact)
{
   connectTunnel();
   // The 4-byte tag plus 70000 bytes gives the 70004 in the log.
   tunnel->send(resip::Data(std::string("Sip0") + std::string(70000, 'x')));
   EXPECT_EQ(countInLog("Packet of 70004 bytes is longer than a tunnel frame can carry"), 1u);
   // The refusal leaves the link up: nothing of the oversized packet was written.
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Connected);
   tunnel->send(resip::Data("Sip0after"));
   ASSERT_TRUE(runUntil([&] { return !dataPacketsOf(serverPackets()).empty(); }, 3000));
   // Extra time lets any stray bytes show up as extra packets or a bad_frame event.
   runFor(100);
   EXPECT_EQ(dataPacketsOf(serverPackets()), std::vector<std::string>{hexOf("Sip0after")});
   EXPECT_TRUE(server.eventsNamed("bad_frame").empty());
   EXPECT_EQ(bridge.disconnects, 0);
}


TEST_F(TunnelLinkTest, PacketsReadBeforePeerCloseAreDeliveredBeforeTheFailure)
{
   connectTunnel();
   // Both commands run before the tunnel's next pass: the frames and the close wait together. One
   // read takes the frames; the next one meets the close.
   server.post(R"({"cmd": "send_many", "packets": [{"tag": "Sip0", "text": "a"}, {"tag": "Sip0", "text": "b"}]})");
   const int closeId = server.post(R"({"cmd": "close"})");
   ASSERT_TRUE(server.waitForAnswer(closeId));
   // The first pass delivers a and b; the second meets the close. The reports list shows the
   // packets ahead of "disconnected".
   pass(200);
   pass(200);
   EXPECT_EQ(bridge.reports, (std::vector<std::string>{"connected", "Sip0a", "Sip0b", "disconnected"}));
   EXPECT_EQ(countInLog("is disconnected; error: Connection is terminated by peer - while begin to read a packet "
                        "from tunnel"),
             1u);
   EXPECT_EQ(countInLog("Bridge [TestBridge] failure 'Connection is terminated by peer - while begin to read a "
                        "packet from tunnel' on TCP connection: TunnelTcp::process"),
             1u);
}


TEST_F(TunnelLinkTest, InitBindsTheSocketAndKeepsDefaultsWithoutConfiguration)
{
   // These values are checked before init, straight after construction.
   EXPECT_EQ(tunnel->getMacHash(), 0xffbadbedu);
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Down);
   EXPECT_STREQ(tunnel->getCurrentOperation(), "TunnelTcp ctor");
   ASSERT_TRUE(tunnel->init());
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Ready);
   EXPECT_STREQ(tunnel->getCurrentOperation(), "TunnelTcp::init");
   EXPECT_NE(tunnel->getTcpSocket(), INVALID_SOCKET);
   // SetUp gives the local tuple port 0, so a nonzero port comes from the system.
   EXPECT_NE(tunnel->getLocalAddress().getPort(), 0) << "the assigned port is read back";
   // No process configuration is registered in this test, so the defaults apply.
   EXPECT_EQ(tunnel->getSettings().ReconnectInterval, 30);
   EXPECT_EQ(tunnel->getSettings().PrintStatsInterval, 5);
   EXPECT_EQ(tunnel->getSettings().FailoverInterval, 120);
   // The line names the socket's own descriptor number, so it must match getTcpSocket.
   EXPECT_EQ(countInLog("TCP socket (" + std::to_string(tunnel->getTcpSocket()) + ") is created and bound to [ V4 127.0.0.1:"),
             1u);
}


// A socket the system will not make (out of descriptors) is logged with its cause, and nothing is
// done with the invalid one: no connect on it, no failure of a link that never was. The next due
// attempt (the first is due at once) makes the socket and gets through.
TEST_F(TunnelLinkTest, ASocketThatCannotBeMadeIsNeverUsedAndTheNextAttemptGetsThrough)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own while the limit is down";
#endif
   {
      // The limit only lasts for this block. It is lifted before the run loop makes the next
      // attempt.
      const DescriptorLimit noneLeft;
      ASSERT_TRUE(noneLeft.active());
      EXPECT_FALSE(tunnel->init());
      EXPECT_FALSE(tunnel->connect());
   }
   EXPECT_EQ(countInLog("Failed to create socket: Too many open files"), 1u) << log.contents();
   // No "Bad file descriptor" line means the invalid socket was never passed to a system call.
   EXPECT_EQ(countInLog("Bad file descriptor"), 0u) << log.contents();
   EXPECT_EQ(countInLog("Making TCP connection to"), 0u) << log.contents();
   EXPECT_TRUE(bridge.reports.empty());
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Down);
   // The longer limit of 10000 leaves room for the next due attempt after the limit is lifted.
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 10000)) << log.contents();
   EXPECT_EQ(countInLog("Bad file descriptor"), 0u) << log.contents();
}

TEST_F(TunnelLinkTest, FirstPacketThatCannotBeSentNeverReadsAsConnected)
{
   ASSERT_TRUE(tunnel->init());
   ASSERT_TRUE(tunnel->connect());
   // The connect completes, but the socket can no longer send: the first packet fails the link.
   ASSERT_EQ(::shutdown(tunnel->getTcpSocket(), SHUT_WR), 0);
   // This runs at most 20 passes and stops at the first disconnect.
   for (int i = 0; i < 20 && bridge.disconnects == 0; ++i)
   {
      pass();
   }
   ASSERT_GE(bridge.disconnects, 1) << "the failed first packet was not reported";
   EXPECT_EQ(countInLog(" is accepted"), 1u) << "the connect was not accepted";
   // The connect was accepted, yet the bridge saw no connect, because the first packet failed
   // before the link was reported.
   EXPECT_EQ(bridge.connects, 0) << "a link that failed with its first packet was reported as connected";
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Down);
}

}  // namespace
}  // namespace tunneltest
