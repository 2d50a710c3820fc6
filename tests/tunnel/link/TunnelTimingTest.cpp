// Keep-alives, the inactivity limit, reconnection, the full send queue and a reset peer. Long
// timers are reached by moving the library's clock, not by waiting.
#include <csignal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TunnelLinkFixture.h"
#include "resip/rutil/ResipClock.h"
#include "service/ConfigSection.h"
#include "service/ProcessState.h"
#include "service/TimedFdSet.h"

namespace tunneltest
{
namespace
{

const std::int64_t Second = 1000000;

TEST_F(TunnelLinkTest, SendsKeepAlivesEveryOneToTwoSecondsWhileIdle)
{
   connectTunnel();
   runFor(5500);
   std::vector<double> arrivals;
   for (const ServerEvent& packet : serverPackets())
   {
      if (packet.field("tag") == "LAPK")
      {
         arrivals.push_back(std::atof(packet.field("t").c_str()));
      }
   }
   ASSERT_GE(arrivals.size(), 3u);
   // Arrival times are taken by the server, so the scheduling of both ends may shift a gap by a few
   // milliseconds either way; a real fault (a keep-alive per pass, or none) is far outside the margin.
   const double jitter = 0.05;
   for (std::size_t i = 1; i < arrivals.size(); ++i)
   {
      const double gap = arrivals[i] - arrivals[i - 1];
      EXPECT_GE(gap, 1.0 - jitter) << "keep-alive " << i;
      EXPECT_LE(gap, 2.1 + jitter) << "keep-alive " << i;
   }
   EXPECT_EQ(countInLog("Sending keep-alive. Stats: KA sent: " + std::to_string(arrivals.size()) + ", KA recv: 0"),
             1u);
   EXPECT_EQ(bridge.disconnects, 0);
}

TEST_F(TunnelLinkTest, ReceivedKeepAlivesAreCountedNotDelivered)
{
   connectTunnel();
   ASSERT_TRUE(serverDo(R"({"cmd": "keepalive"})"));
   ASSERT_TRUE(runUntil([&] { return tunnel->getConnection().getKeepAlivesReceived() == 1; }, 3000));
   EXPECT_TRUE(bridge.packets.empty());
}

// A clock set back puts the last send ahead of now: the keep-alive deadline must then leave the
// pass's timeout alone, also when the send lies almost 2^31 ms ahead.
TEST_F(TunnelLinkTest, SendAheadOfTheClockLeavesTheTimeoutAlone)
{
   const std::int64_t Millisecond = 1000;
   const std::int64_t clockSetBack[] = {-Second, -(std::int64_t{0x7FFFFFFF} - 200) * Millisecond};
   connectTunnel();
   for (const std::int64_t offset : clockSetBack)
   {
      resip::ResipClock::setOffsetForTesting(offset);
      ovt::TimedFdSet fds;
      fds.timeoutMs = 5000;
      tunnel->buildFdSet(fds);
      EXPECT_EQ(fds.timeoutMs, 1000u) << "clock moved by " << offset << " us";
   }
}

TEST_F(TunnelLinkTest, TenSecondsOfSilenceFailTheLink)
{
   connectTunnel();
   resip::ResipClock::setOffsetForTesting(9 * Second);
   runFor(200);
   EXPECT_EQ(bridge.disconnects, 0) << "failed before ten seconds of silence";

   resip::ResipClock::setOffsetForTesting(10 * Second + Second / 2);
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects == 1; }, 2000));
   EXPECT_EQ(countInLog("Bridge [TestBridge] failure 'Too long inactivity' on TCP connection: while processing "
                        "tunnel connection"),
             1u);
   ASSERT_TRUE(runUntil([&] { return !server.eventsNamed("closed").empty(); }, 3000));
}

TEST_F(TunnelLinkTest, ReconnectsOnlyAfterReconnectInterval)
{
   connectTunnel();
   ASSERT_TRUE(serverDo(R"({"cmd": "refuse"})"));
   ASSERT_TRUE(serverDo(R"({"cmd": "close"})"));

   // The lost link is noticed; the first reconnection comes in the next pass and is refused.
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects == 2; }, 3000));
   EXPECT_EQ(bridge.connects, 1) << "a refused connect must never read as accepted";
   EXPECT_EQ(countInLog("Making TCP connection to"), 2u);

   // Nothing more within the interval (30 s by default).
   resip::ResipClock::setOffsetForTesting(25 * Second);
   runFor(500);
   EXPECT_EQ(countInLog("Making TCP connection to"), 2u);
   EXPECT_EQ(bridge.disconnects, 2);

   ASSERT_TRUE(serverDo(R"({"cmd": "accept"})"));
   resip::ResipClock::setOffsetForTesting(32 * Second);
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 2; }, 3000));
   EXPECT_EQ(countInLog("Making TCP connection to"), 3u);
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Connected);
   ASSERT_TRUE(runUntil([&] { return server.eventsNamed("connected").size() == 2; }, 3000));
}

TEST_F(TunnelLinkTest, FullSendQueueDropsOtherPacketsButFailsForSip)
{
   connectTunnel();
   ASSERT_TRUE(serverDo(R"({"cmd": "stop_reading", "rcvbuf": 4096})"));

   const resip::Data bulk(std::string("DATA") + std::string(60000, 'b'));
   for (int i = 0; i < 2000 && tunnel->getConnection().sendQueue().size() < 64; ++i)
   {
      tunnel->send(bulk);
   }
   ASSERT_EQ(tunnel->getConnection().sendQueue().size(), 64);
   ASSERT_EQ(bridge.disconnects, 0);

   tunnel->send(resip::Data(std::string("RTP0") + std::string(200, 'r')));
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Connected);
   EXPECT_EQ(countInLog("Sending data ("), 0u) << "a dropped media packet is not logged";

   tunnel->send(resip::Data("Sip0INVITE sip:pbx SIP/2.0"));
   EXPECT_EQ(bridge.disconnects, 1);
   EXPECT_EQ(tunnel->getState(), ovt::TunnelState::Down);
   EXPECT_EQ(countInLog("Sending data (26 bytes) to tunnel has failed with error code 0! Sending queue is full"), 1u);
   EXPECT_EQ(countInLog("Bridge [TestBridge] failure 'Sending queue is full' on TCP connection: "
                        "TunnelTcp::internal_send"),
             1u);
   EXPECT_EQ(countInLog("0000: 53 69 70 30 49 4E 56 49 54 45 20 73 69 70 3A 70     Sip0INVITE sip:p"), 1u);
}

TEST_F(TunnelLinkTest, ResetPeerFailsTheLinkWithoutSignal)
{
   connectTunnel();
   // Default SIGPIPE action: a send that raised it would end this test binary.
   const auto previous = std::signal(SIGPIPE, SIG_DFL);
   // No tunnel pass meanwhile: the sends below are the first to meet the reset.
   const int id = server.post(R"({"cmd": "reset"})");
   ASSERT_TRUE(server.waitForAnswer(id));
   // Periodic statistics come only from a pass, and none runs below.
   const std::size_t statisticsBefore = countInLog("=== Statistics:");
   for (int i = 0; i < 5 && bridge.disconnects == 0; ++i)
   {
      tunnel->send(resip::Data("Sip0after reset"));
   }
   std::signal(SIGPIPE, previous);
   // The connection reports the error and the send returns it: one failure, handled once.
   ASSERT_EQ(bridge.disconnects, 1);
   EXPECT_EQ(countInLog("failure 'Connection reset by peer' on TCP connection: while sending"), 1u);
   EXPECT_EQ(countInLog("Bridge [TestBridge] failure "), 1u);
   EXPECT_EQ(countInLog("to tunnel has failed with error code 104! Connection reset by peer"), 1u);
   EXPECT_EQ(countInLog("=== Statistics:") - statisticsBefore, 1u);
}


TEST_F(TunnelLinkTest, ReconnectIntervalComesFromGeneralSection)
{
   ovt::ConfigSection root;
   std::istringstream file("[General]\nReconnectInterval = 5\nPrintStatsInterval = 0\n");
   root.parse(file);
   ovt::ProcessState process;
   process.configRoot = &root;
   ovt::setCurrentProcess(&process);
   // Unregistered however the test ends, before `process` and `root` go.
   struct Unregister
   {
      ~Unregister() { ovt::setCurrentProcess(nullptr); }
   } unregister;
   connectTunnel();
   EXPECT_EQ(tunnel->getSettings().ReconnectInterval, 5);
   EXPECT_EQ(tunnel->getSettings().PrintStatsInterval, 0);
   EXPECT_EQ(tunnel->getSettings().FailoverInterval, 120);

   ASSERT_TRUE(serverDo(R"({"cmd": "refuse"})"));
   ASSERT_TRUE(serverDo(R"({"cmd": "close"})"));
   ASSERT_TRUE(runUntil([&] { return bridge.disconnects == 2; }, 3000));
   ASSERT_TRUE(serverDo(R"({"cmd": "accept"})"));
   resip::ResipClock::setOffsetForTesting(4 * Second);
   runFor(300);
   EXPECT_EQ(bridge.connects, 1) << "reconnected before the configured interval";
   resip::ResipClock::setOffsetForTesting(7 * Second);
   EXPECT_TRUE(runUntil([&] { return bridge.connects == 2; }, 3000));
}

}  // namespace
}  // namespace tunneltest
