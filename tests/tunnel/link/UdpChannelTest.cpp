// The UDP side channel against the test tunnel server: the token handshake, media as datagrams once
// acknowledged, the re-check, a new token, the end of the channel with the link, datagrams from
// strangers and datagrams too long to read. Long timers are reached by moving the library's clock.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TunnelLinkFixture.h"
#include "service/TimedFdSet.h"

namespace tunneltest
{
namespace
{

using ovt::UdpChannelState;

// A socket on loopback that is neither the tunnel nor its server.
class StrangerSocket
{
 public:
   StrangerSocket() : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
   ~StrangerSocket()
   {
      if (fd >= 0)
      {
         ::close(fd);
      }
   }
   StrangerSocket(const StrangerSocket&) = delete;
   StrangerSocket& operator=(const StrangerSocket&) = delete;

   bool sendTo(std::uint16_t port, const std::string& bytes) const
   {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
             static_cast<ssize_t>(bytes.size());
   }

 private:
   const int fd;
};

class UdpChannelTest : public TunnelLinkTest
{
 protected:
   UdpChannelTest() : TunnelLinkTest(resip::Log::Stack) {}

   void SetUp() override
   {
      TunnelLinkTest::SetUp();
      // As the bridge does: every "APDU" from the tunnel goes back to the tunnel's channel.
      bridge.handOverApdu = [this](resip::Data& token) { tunnel->startUdpChannel(token); };
   }

   // Has the server send "APDU" + `token` over TCP and runs until the tunnel's token datagram is there.
   void sendToken(const std::string& token, std::size_t datagramsBefore = 0)
   {
      ASSERT_TRUE(serverDo(R"({"cmd": "udp_apdu", "text": ")" + token + "\"}"));
      ASSERT_TRUE(runUntil([&] { return datagrams().size() > datagramsBefore; }, 3000))
         << "no token datagram reached the server";
   }

   // Connects and runs the handshake with a server that echoes the token.
   void openChannel(const std::string& token = "token-1")
   {
      connectTunnel();
      sendToken(token);
      ASSERT_TRUE(runUntil([&] { return tunnel->getUdpState() == UdpChannelState::Acknowledged; }, 3000))
         << log.text();
   }

   void setAnswer(const std::string& mode) { ASSERT_TRUE(serverDo(R"({"cmd": "udp_answer", "mode": ")" + mode + "\"}")); }

   // Moves the clock to `seconds` ahead. The server's keep-alive waits in the socket first, so that
   // the jump does not read as ten seconds of silence.
   void moveClockKeepingTheLink(int seconds)
   {
      const int id = server.post(R"({"cmd": "keepalive"})");
      ASSERT_TRUE(server.waitForAnswer(id));
      setClockOffset(seconds);
   }

   std::vector<ServerEvent> datagrams() const { return server.eventsNamed("udp_packet"); }

   // Hex payloads the server received with this tag: over TCP, or as datagrams.
   std::vector<std::string> framedTagged(const std::string& tag) const { return hexesTagged(serverPackets(), tag); }
   std::vector<std::string> datagramsTagged(const std::string& tag) const { return hexesTagged(datagrams(), tag); }

   std::size_t delivered(const std::string& packet) const
   {
      return static_cast<std::size_t>(std::count(bridge.packets.begin(), bridge.packets.end(), packet));
   }

   std::string remote() const
   {
      std::ostringstream text;
      text << tunnel->getRemoteAddress();
      return text.str();
   }

   // Whether the next select would wait for the channel's socket to become writable.
   bool udpSocketWaitsToWrite()
   {
      ovt::TimedFdSet fds;
      tunnel->buildFdSet(fds);
      return fds.fdSet.write.contains(tunnel->getUdpSocket());
   }

 private:
   static std::vector<std::string> hexesTagged(const std::vector<ServerEvent>& events, const std::string& tag)
   {
      std::vector<std::string> hexes;
      for (const ServerEvent& event : events)
      {
         if (event.field("tag") == tag)
         {
            hexes.push_back(event.field("hex"));
         }
      }
      return hexes;
   }
};

// CPU seconds this thread has used.
double threadCpuSeconds()
{
   timespec now{};
   ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
   return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Bytes as a call's media might carry them: zero bytes and all, never text.
const std::string MediaBytes("\x00\x0c\x13\x88\x7f\x00\x00\x01\x80\x00\x00\x01", 12);

TEST_F(UdpChannelTest, HandshakeSendsTheTokenByteForByteAndConfirmsTheEchoOverTcp)
{
   connectTunnel();
   const std::uint16_t localPort = tunnel->getLocalAddress().getPort();
   EXPECT_TRUE(log.has("NOTICE", "UDP listener is bound to 127.0.0.1:" + std::to_string(localPort)));

   // A zero byte inside the token ends its text in the log, not the token.
   const std::string token = std::string("APDU") + std::string("tok\0en", 6);
   ASSERT_TRUE(serverDo(R"({"cmd": "udp_apdu", "hex": ")" + hexOf(token.substr(4)) + "\"}"));
   ASSERT_TRUE(runUntil([&] { return tunnel->getUdpState() == UdpChannelState::Acknowledged; }, 3000));
   ASSERT_TRUE(runUntil([&] { return !framedTagged("APDU").empty(); }, 3000));

   ASSERT_EQ(datagrams().size(), 1u);
   EXPECT_EQ(datagrams()[0].field("hex"), hexOf(token));
   EXPECT_EQ(datagrams()[0].field("port"), std::to_string(localPort)) << "not sent from the TCP socket's port";
   EXPECT_EQ(framedTagged("APDU"), std::vector<std::string>{hexOf(token)}) << "the echo is confirmed over TCP";
   EXPECT_TRUE(log.has("NOTICE", "Sent UDP channel authentication tok to " + remote()));
   EXPECT_TRUE(log.has("NOTICE", "UDP channel is acknowledged"));
   EXPECT_EQ(delivered(token), 1u) << "the token reached the owner once, over TCP";
   EXPECT_EQ(bridge.packets.size(), 1u) << "the echo is the tunnel's own, never the owner's";
}

TEST_F(UdpChannelTest, MediaGoesFramedBeforeTheEchoAndAsDatagramsAfterInBothDirections)
{
   connectTunnel();
   setAnswer("ignore");
   sendToken("media");
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::AuthSent);

   const std::string before = "RTP0" + MediaBytes + "before";
   tunnel->send(resip::Data(before));
   ASSERT_TRUE(runUntil([&] { return !framedTagged("RTP0").empty(); }, 3000));
   ASSERT_TRUE(serverDo(R"({"cmd": "send", "tag": "RTP0", "text": "framed"})"));
   // A datagram is delivered whether the channel is acknowledged or not.
   ASSERT_TRUE(serverDo(R"({"cmd": "udp_send", "tag": "RTP0", "text": "early"})"));
   ASSERT_TRUE(runUntil([&] { return delivered("RTP0framed") == 1 && delivered("RTP0early") == 1; }, 3000));

   ASSERT_TRUE(serverDo(R"({"cmd": "udp_echo"})"));
   ASSERT_TRUE(runUntil([&] { return tunnel->getUdpState() == UdpChannelState::Acknowledged; }, 3000));
   const std::string after = "RTP0" + MediaBytes + "after";
   tunnel->send(resip::Data(after));
   ASSERT_TRUE(serverDo(R"({"cmd": "udp_send", "hex": ")" + hexOf("RTP0" + MediaBytes + "down") + "\"}"));
   ASSERT_TRUE(runUntil([&] { return delivered("RTP0" + MediaBytes + "down") == 1; }, 3000));
   ASSERT_TRUE(runUntil([&] { return !datagramsTagged("RTP0").empty(); }, 3000));
   runFor(100);

   EXPECT_EQ(framedTagged("RTP0"), std::vector<std::string>{hexOf(before)});
   EXPECT_EQ(datagramsTagged("RTP0"), std::vector<std::string>{hexOf(after)}) << "no frame header on a datagram";
   EXPECT_EQ(log.count("Sent RTP packet using UDP channel"), 1u);
   EXPECT_EQ(log.count("UDP channel got a packet: RTP0"), 2u);
}

TEST_F(UdpChannelTest, WrongEchoIsLoggedAndChangesNothing)
{
   connectTunnel();
   ASSERT_TRUE(serverDo(R"({"cmd": "udp_answer", "mode": "wrong", "text": "APDUother"})"));
   sendToken("right");
   ASSERT_TRUE(runUntil([&] { return log.countStarting("UDP channel got wrong acknowledge") == 1; }, 3000));

   EXPECT_TRUE(log.has("ERR", "UDP channel got wrong acknowledge: APDUother; expected APDUright"));
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::AuthSent);
   EXPECT_TRUE(framedTagged("APDU").empty()) << "a wrong echo was confirmed";
   tunnel->send(resip::Data("RTP0still framed"));
   ASSERT_TRUE(runUntil([&] { return framedTagged("RTP0").size() == 1; }, 3000));
   EXPECT_TRUE(datagramsTagged("RTP0").empty());
}

TEST_F(UdpChannelTest, TokenWithoutEchoIsNotRepeated)
{
   connectTunnel();
   setAnswer("ignore");
   sendToken("unanswered");
   for (const int seconds : {31, 62})
   {
      moveClockKeepingTheLink(seconds);
      runFor(300);
      EXPECT_FALSE(udpSocketWaitsToWrite()) << seconds << " s on";
   }
   EXPECT_EQ(datagrams().size(), 1u);
   EXPECT_EQ(log.countStarting("Sent UDP channel re-check request"), 0u);
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::AuthSent);
   EXPECT_EQ(bridge.disconnects, 0);
}

TEST_F(UdpChannelTest, AcknowledgedChannelIsRecheckedEveryThirtySecondsWhateverTheEchoes)
{
   openChannel("token-1");
   const std::string recheckLine = "Sent UDP channel re-check request token-1 to " + remote();
   EXPECT_FALSE(udpSocketWaitsToWrite()) << "an established channel must not wake the select";

   moveClockKeepingTheLink(28);
   runFor(300);
   EXPECT_EQ(datagrams().size(), 1u) << "re-checked before thirty seconds";

   moveClockKeepingTheLink(31);
   ASSERT_TRUE(runUntil([&] { return datagrams().size() == 2 && framedTagged("APDU").size() == 2; }, 3000));
   EXPECT_EQ(datagrams()[1].field("hex"), hexOf("APDUtoken-1"));
   EXPECT_EQ(log.count(recheckLine), 1u);
   EXPECT_EQ(log.count("UDP channel is acknowledged"), 2u) << "every echo is confirmed";
   EXPECT_FALSE(udpSocketWaitsToWrite());

   // The echoes stop: the re-checks go on and the channel stays as it is.
   setAnswer("ignore");
   moveClockKeepingTheLink(62);
   ASSERT_TRUE(runUntil([&] { return datagrams().size() == 3; }, 3000));
   runFor(200);
   EXPECT_EQ(log.count(recheckLine), 2u);
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Acknowledged);
   tunnel->send(resip::Data("RTP0still a datagram"));
   ASSERT_TRUE(runUntil([&] { return datagramsTagged("RTP0").size() == 1; }, 3000));
   EXPECT_EQ(bridge.disconnects, 0);
}

TEST_F(UdpChannelTest, NewTokenWhileAcknowledgedSendsMediaFramedUntilItIsEchoed)
{
   openChannel("token-1");
   setAnswer("ignore");
   sendToken("token-2", 1);
   EXPECT_EQ(datagrams().back().field("hex"), hexOf("APDUtoken-2"));
   EXPECT_TRUE(log.has("NOTICE", "Sent UDP channel authentication token-2 to " + remote()));
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::AuthSent);

   tunnel->send(resip::Data("RTP0between"));
   ASSERT_TRUE(runUntil([&] { return framedTagged("RTP0").size() == 1; }, 3000));

   ASSERT_TRUE(serverDo(R"({"cmd": "udp_echo"})"));
   ASSERT_TRUE(runUntil([&] { return tunnel->getUdpState() == UdpChannelState::Acknowledged; }, 3000));
   tunnel->send(resip::Data("RTP0again a datagram"));
   ASSERT_TRUE(runUntil([&] { return datagramsTagged("RTP0").size() == 1; }, 3000));
   EXPECT_EQ(datagramsTagged("RTP0"), std::vector<std::string>{hexOf("RTP0again a datagram")});
}

TEST_F(UdpChannelTest, LinkFailureClosesTheChannelAndTheNextConnectionStartsWithout)
{
   openChannel();
   // No pass until the close is done: the check below must come before the reconnection's pass.
   ASSERT_TRUE(server.waitForAnswer(server.post(R"({"cmd": "close"})")));
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects == 1; }, 3000));
   EXPECT_EQ(tunnel->getUdpSocket(), INVALID_SOCKET) << "the channel outlived its link";
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Closed);

   ASSERT_TRUE(runUntil([&] { return bridge.connects == 2; }, 3000));
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Bound);
   EXPECT_NE(tunnel->getUdpSocket(), INVALID_SOCKET);
   EXPECT_EQ(log.countStarting("UDP listener is bound to 127.0.0.1:"), 2u);
   tunnel->send(resip::Data("RTP0after reconnect"));
   ASSERT_TRUE(runUntil([&] { return framedTagged("RTP0").size() == 1; }, 3000));
   for (const ServerEvent& packet : serverPackets())
   {
      if (packet.field("tag") == "RTP0")
      {
         EXPECT_EQ(packet.field("conn"), "2");
      }
   }
   EXPECT_TRUE(datagramsTagged("RTP0").empty());
}

TEST_F(UdpChannelTest, DatagramsFromOthersNeverReachTheOwner)
{
   connectTunnel();
   const std::uint16_t channelPort = tunnel->getLocalAddress().getPort();
   StrangerSocket stranger;
   // Before the token: the listener is bound but not yet connected to the server.
   ASSERT_TRUE(stranger.sendTo(channelPort, "Sip0INVITE sip:victim SIP/2.0"));
   ASSERT_TRUE(stranger.sendTo(channelPort, "RTP0forged"));
   runFor(100);

   sendToken("token-1");
   ASSERT_TRUE(runUntil([&] { return tunnel->getUdpState() == UdpChannelState::Acknowledged; }, 3000));
   ASSERT_TRUE(stranger.sendTo(channelPort, "RTP0forged after"));
   ASSERT_TRUE(serverDo(R"({"cmd": "udp_send", "tag": "RTP0", "text": "real"})"));
   ASSERT_TRUE(runUntil([&] { return delivered("RTP0real") == 1; }, 3000));
   runFor(100);

   EXPECT_EQ(bridge.packets, (std::vector<std::string>{"APDUtoken-1", "RTP0real"}));
   EXPECT_TRUE(log.has("WARNING", "Discarded 2 datagram(s) that reached the UDP channel before it was set to " +
                                     remote()));
}

TEST_F(UdpChannelTest, DatagramLongerThanTheReadBufferIsDroppedWhole)
{
   struct Case
   {
      int size;
      bool deliveredWhole;
   };
   const Case cases[] = {{2048, true}, {2049, false}, {3000, false}};
   openChannel();
   std::size_t failedReads = 0;
   for (const Case& c : cases)
   {
      const std::string marker = "RTP0after " + std::to_string(c.size);
      ASSERT_TRUE(serverDo(R"({"cmd": "udp_send", "tag": "RTP0", "size": )" + std::to_string(c.size) + "}"));
      ASSERT_TRUE(serverDo(R"({"cmd": "udp_send", "text": ")" + marker + "\"}"));
      ASSERT_TRUE(runUntil([&] { return delivered(marker) == 1; }, 3000)) << c.size;

      const std::string whole = "RTP0" + std::string(static_cast<std::size_t>(c.size) - 4, 'x');
      EXPECT_EQ(delivered(whole), c.deliveredWhole ? 1u : 0u) << c.size;
      failedReads += c.deliveredWhole ? 0 : 1;
      // The first failed read is written, the next within ten seconds only counted.
      EXPECT_EQ(log.countStarting("Failed to read from UDP channel"), std::min<std::size_t>(failedReads, 1)) << c.size;
   }
   for (const std::string& packet : bridge.packets)
   {
      EXPECT_TRUE(packet.size() == 2048 || packet.size() < 100) << "a cut datagram of " << packet.size() << " bytes";
   }
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Acknowledged);
}

TEST_F(UdpChannelTest, TokenThatCannotBeSentIsRetriedOnceASecondAndLoggedOncePerTenSeconds)
{
   // Longer than any datagram: every send fails (EMSGSIZE), as every send does behind a firewall.
   connectTunnel();
   resip::Data token("APDU" + std::string(65520, 't'));
   tunnel->startUdpChannel(token);
   ASSERT_EQ(tunnel->getUdpState(), UdpChannelState::Targeted);
   EXPECT_FALSE(udpSocketWaitsToWrite()) << "a send that just failed is due again at once";

   const std::string failure = "Sending data (65524 bytes) to UDP channel has failed with error code 90! "
                               "Message too long";
   const double cpuBefore = threadCpuSeconds();
   runFor(3000);
   const double cpuUsed = threadCpuSeconds() - cpuBefore;
   EXPECT_LT(cpuUsed, 0.5) << "the run loop spun on the failing send";
   EXPECT_EQ(log.count(failure), 1u) << "only the first failure is written at once";
   EXPECT_EQ(log.countStarting(failure), 1u);

   // Ten seconds on, the next retry writes the count of the failures held back since.
   moveClockKeepingTheLink(11);
   ASSERT_TRUE(runUntil([&] { return log.countStarting(failure + " (") == 1; }, 3000)) << log.text();
   EXPECT_EQ(log.countStarting(failure), 2u);
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Targeted);
   EXPECT_EQ(bridge.disconnects, 0);
}

TEST_F(UdpChannelTest, ReCheckThatCannotBeSentIsRetriedOnceASecondAndLoggedOnce)
{
   openChannel("token-1");
   // Every later send on the socket fails (EPIPE); reading goes on.
   ASSERT_EQ(0, ::shutdown(tunnel->getUdpSocket(), SHUT_WR));
   moveClockKeepingTheLink(31);
   const std::string failure = "Sending data (11 bytes) to UDP channel has failed with error code 32! Broken pipe";
   const double cpuBefore = threadCpuSeconds();
   runFor(3000);
   EXPECT_LT(threadCpuSeconds() - cpuBefore, 0.5) << "the run loop spun on the failing re-check";
   EXPECT_EQ(log.countStarting(failure), 1u) << log.text();
   EXPECT_EQ(log.countStarting("Sent UDP channel re-check request"), 0u);
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Acknowledged);
   EXPECT_EQ(bridge.disconnects, 0);
}

TEST_F(UdpChannelTest, IcmpErrorOnTheChannelIsAFailedReadAndTheChannelStaysAcknowledged)
{
   openChannel();
   const resip::Socket channel = tunnel->getUdpSocket();
   // With nothing listening any more, the next datagram is answered with "port unreachable".
   ASSERT_TRUE(serverDo(R"({"cmd": "udp_close"})"));
   tunnel->send(resip::Data("RTP0to a closed port"));
   ASSERT_TRUE(runUntil([&] { return log.count("Failed to read from UDP channel") == 1; }, 3000)) << log.text();
   runFor(100);

   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Acknowledged) << "media went back to TCP";
   EXPECT_EQ(tunnel->getUdpSocket(), channel);
   EXPECT_EQ(log.countStarting("UDP listener is bound to "), 1u) << "the listener was made anew";
   EXPECT_EQ(bridge.disconnects, 0);
   const std::size_t framedBefore = framedTagged("RTP0").size();
   tunnel->send(resip::Data("RTP0still a datagram"));
   runFor(100);
   EXPECT_EQ(framedTagged("RTP0").size(), framedBefore);
}

TEST_F(UdpChannelTest, FailedTokenSendIsLoggedAndRetriedWithinASecond)
{
   // Nothing listens for datagrams on the server's port (its UDP side is never opened here), so the
   // system answers the first token with a refusal that the next send on the socket reports.
   ASSERT_TRUE(tunnel->init());
   resip::Data first("APDUfirst");
   tunnel->startUdpChannel(first);
   ASSERT_EQ(tunnel->getUdpState(), UdpChannelState::AuthSent);
   pollfd refusal{tunnel->getUdpSocket(), 0, 0};
   ASSERT_EQ(::poll(&refusal, 1, 2000), 1) << "no refusal came back";

   resip::Data second("APDUsecond");
   tunnel->startUdpChannel(second);
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Targeted);
   EXPECT_STREQ(tunnel->getCurrentOperation(), "TunnelTcp::send_udp");
   EXPECT_TRUE(log.has("WARNING", "Sending data (10 bytes) to UDP channel has failed with error code 111! "
                                  "Connection refused"));
   EXPECT_TRUE(log.contains("0000: 41 50 44 55 73 65 63 6F 6E 64     APDUsecond"));

   ASSERT_TRUE(runUntil([&] { return tunnel->getUdpState() == UdpChannelState::AuthSent; }, 3000));
   EXPECT_TRUE(log.has("NOTICE", "Sent UDP channel authentication second to " + remote()));
}

TEST_F(UdpChannelTest, TokenIsTakenOverOnlyWhenThereIsAListener)
{
   resip::Data withoutListener("APDUearly");
   tunnel->startUdpChannel(withoutListener);
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Closed);
   EXPECT_EQ(withoutListener, "APDUearly") << "a token that cannot be used is not taken";

   ASSERT_TRUE(tunnel->init());
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::Bound);
   resip::Data withListener("APDUready");
   tunnel->startUdpChannel(withListener);
   EXPECT_TRUE(withListener.empty());
   EXPECT_EQ(tunnel->getUdpState(), UdpChannelState::AuthSent);
}

}  // namespace
}  // namespace tunneltest
