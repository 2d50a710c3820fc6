// The connection's receive rules and send queue, on one end of a local stream socket pair; the
// test writes raw bytes into the other end.
#include "tunnel/link/TunnelConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resip/rutil/Socket.h"
#include "support/TunnelConnectionTestAccess.h"
#include "tunnel/framing/TunnelFrame.h"

namespace
{

using Access = ovt::TunnelConnectionTestAccess;

// Wraps a payload in the tunnel header; encode's result is ignored because every payload these
// tests frame stays below the 0xFFFF length a header can announce.
std::string frame(const std::string& payload)
{
   resip::Data bytes;
   ovt::TunnelFrame::encode(payload.data(), static_cast<std::uint32_t>(payload.size()), bytes);
   return bytes.str();
}

// Records the reports and reacts to failures as the tunnel does: by resetting the socket.
class RecordingOwner : public ovt::ISecurityNotify
{
 public:
   void onConnected(ovt::TunnelConnection&) override { events.push_back("connected"); }
   void onDisconnected(ovt::TunnelConnection& connection) override
   {
      events.push_back("disconnected: " + connection.getErrorText());
      // Resetting the socket on a report mirrors the tunnel's own reaction, so the tests see the
      // connection as it is after its owner has given it up.
      connection.setSocket(INVALID_SOCKET);
   }
   void onSocketError(ovt::TunnelConnection& connection, std::int32_t code, const char* context,
                      const char* errorText) override
   {
      events.push_back("error " + std::to_string(code) + " " + context + ": " + errorText);
      connection.setSocket(INVALID_SOCKET);
   }
   void onSecureEstablished(ovt::TunnelConnection&) override { events.push_back("secure"); }
   void onSecureFailed(ovt::TunnelConnection&, std::int32_t, const char*) override { events.push_back("insecure"); }

   std::vector<std::string> events;
};

class TunnelConnectionTest : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      // fds[0] becomes the connection's end and fds[1] the peer end that the test writes to and
      // reads from.
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      // A non-blocking end lets receive and flush return at once when there is no data or no room,
      // instead of stalling the test.
      ASSERT_TRUE(resip::makeSocketNonBlocking(fds[0]));
      connection.setSocket(fds[0]);
      // Setting the state directly skips any connect step, since the socket pair is already
      // joined.
      Access::setTcpState(connection, ovt::TcpState::Connected);
   }
   void TearDown() override
   {
      ::close(fds[0]);
      // Tests that close the peer early set fds[1] to -1 so it is not closed a second time.
      if (fds[1] >= 0)
      {
         ::close(fds[1]);
      }
   }

   void peerWrites(const std::string& bytes)
   {
      // A short write fails the test instead of silently cutting a frame off.
      ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
   }

   // What the peer can read now.
   std::string peerReads()
   {
      std::string received;
      char buffer[65536];
      ssize_t got = 0;
      // MSG_DONTWAIT ends the loop at the first read with nothing waiting, instead of blocking.
      while ((got = ::recv(fds[1], buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
      {
         received.append(buffer, static_cast<std::size_t>(got));
      }
      return received;
   }

   ovt::DirectSend sendDirect(const std::string& bytes) { return connection.sendDirect(bytes.data(), bytes.size()); }

   std::vector<std::string> drain()
   {
      std::vector<std::string> packets;
      resip::Data packet;
      // takeReceived hands back received packets one at a time and reports false once none is
      // left.
      while (connection.takeReceived(packet))
      {
         packets.push_back(packet.str());
      }
      return packets;
   }

   int fds[2] = {-1, -1};
   RecordingOwner owner;
   ovt::TunnelConnection connection{owner};
};

// Each case writes its chunks one per receive pass and expects what recvQ held after each pass.
TEST_F(TunnelConnectionTest, ReceiveRulesAcrossPasses)
{
   // Length 16 with a zero complement fails the header check, so the link ends before the frame
   // that follows is read.
   const std::string bad("\x10\x00\x00\x00", 4);
   const struct
   {
      const char* name;
      std::vector<std::string> chunks;
      std::vector<std::vector<std::string>> packetsAfterPass;
      std::vector<std::string> events;
      std::uint32_t keepAlives;
   } cases[] = {
      {"header arrives byte by byte",
       {frame("Sip0a").substr(0, 1), frame("Sip0a").substr(1, 2), frame("Sip0a").substr(3)},
       {{}, {}, {"Sip0a"}},
       {},
       0},
      {"payload split over passes",
       {frame("Sip0hello").substr(0, 6), frame("Sip0hello").substr(6, 3), frame("Sip0hello").substr(9)},
       {{}, {}, {"Sip0hello"}},
       {},
       0},
      {"exact keep-alive is counted, longer one queued",
       {frame("LAPK") + frame("LAPKx") + frame("LAPK")},
       {{"LAPKx"}},
       {},
       2},
      {"media goes first",
       {frame("Sip0a") + frame("Sip0b") + frame("RTP0m") + frame("Sip0c")},
       {{"RTP0m", "Sip0a", "Sip0b", "Sip0c"}},
       {},
       0},
      {"every media packet of a read goes first, in arrival order",
       {frame("Sip0a") + frame("RTP0m") + frame("RTP0n") + frame("Sip0b") + frame("RTP0o")},
       {{"RTP0m", "RTP0n", "RTP0o", "Sip0a", "Sip0b"}},
       {},
       0},
      {"bad header ends the link", {bad + frame("Sip0a")}, {{}}, {"error 22 while reading packet from tunnel: Invalid signature received"}, 0},
      {"zero-length frame reads as a close",
       {frame("")},
       {{}},
       {"disconnected: Connection is terminated by peer - while reading packet data from tunnel"},
       0},
      {"unasked-for secure answer is consumed, fails the negotiation and ends the pass",
       {frame("SSA0\x01") + frame("Sip0a")},
       {{}, {"Sip0a"}},
       {"insecure"},
       0},
   };
   for (const auto& c : cases)
   {
      // Each case gets a fresh socket pair; the expected keep-alive counts of 0 after a case that
      // counted 2 show the counters start from zero for every case.
      TearDown();
      SetUp();
      owner.events.clear();
      // A case may list more passes than chunks, and a pass without a new chunk only calls receive
      // again; that is how the secure-answer case shows Sip0a left unread by the first pass and
      // delivered by the second.
      for (std::size_t pass = 0; pass < c.packetsAfterPass.size(); ++pass)
      {
         if (pass < c.chunks.size())
         {
            peerWrites(c.chunks[pass]);
         }
         connection.receive();
         // Checking after every pass shows when a packet becomes available, not only that it
         // arrives.
         EXPECT_EQ(drain(), c.packetsAfterPass[pass]) << c.name << ", pass " << pass;
      }
      EXPECT_EQ(owner.events, c.events) << c.name;
      EXPECT_EQ(connection.getKeepAlivesReceived(), c.keepAlives) << c.name;
   }
}

TEST_F(TunnelConnectionTest, ReadsAtMost32PacketsAPass)
{
   std::string burst;
   for (int i = 0; i < 40; ++i)
   {
      burst += frame("Sip0" + std::to_string(i));
   }
   peerWrites(burst);
   connection.receive();
   const std::vector<std::string> first = drain();
   // Forty frames arrive in one write but a pass takes 32: Sip00 to Sip031 now and the other 8 on
   // the next pass.
   ASSERT_EQ(first.size(), 32u);
   EXPECT_EQ(first.front(), "Sip00");
   EXPECT_EQ(first.back(), "Sip031");
   connection.receive();
   const std::vector<std::string> second = drain();
   ASSERT_EQ(second.size(), 8u);
   EXPECT_EQ(second.front(), "Sip032");
   // bytesIn counts every byte of all 40 frames, headers included, over both passes.
   EXPECT_EQ(connection.getBytesIn(), burst.size());
}

TEST_F(TunnelConnectionTest, KeepAliveFloodIsReadAtMost32FramesAPass)
{
   std::string flood;
   for (int i = 0; i < 40; ++i)
   {
      flood += frame("LAPK");
   }
   peerWrites(flood + frame("Sip0after"));
   connection.receive();
   // Keep-alives use up the 32-frame budget of a pass even though none is delivered, so Sip0after
   // waits for the second pass, behind the remaining 8.
   EXPECT_EQ(connection.getKeepAlivesReceived(), 32u);
   EXPECT_TRUE(drain().empty());
   connection.receive();
   EXPECT_EQ(connection.getKeepAlivesReceived(), 40u);
   EXPECT_EQ(drain(), std::vector<std::string>{"Sip0after"});
}

// The close that follows a burst longer than one pass takes waits until every frame before it is out.
TEST_F(TunnelConnectionTest, FramesBeforeThePeersCloseAreAllDeliveredFirst)
{
   std::string burst;
   for (int i = 0; i < 100; ++i)
   {
      burst += frame("Sip0" + std::to_string(i));
   }
   peerWrites(burst);
   ::close(fds[1]);
   fds[1] = -1;
   std::vector<std::string> delivered;
   // At 32 frames a pass, 100 frames take four passes and the close shows on a later pass; the
   // loop stops once the owner has heard of it, with 8 passes as an upper bound.
   for (int pass = 0; pass < 8 && owner.events.empty(); ++pass)
   {
      connection.receive();
      const std::vector<std::string> packets = drain();
      delivered.insert(delivered.end(), packets.begin(), packets.end());
   }
   ASSERT_EQ(delivered.size(), 100u);
   EXPECT_EQ(delivered.back(), "Sip099");
   ASSERT_EQ(owner.events.size(), 1u);
   // The close is reported where a new frame would begin, after the last whole frame.
   EXPECT_EQ(owner.events[0], "disconnected: Connection is terminated by peer - while begin to read a packet from tunnel");
}

TEST_F(TunnelConnectionTest, PeerCloseReportsDisconnect)
{
   ::close(fds[1]);
   fds[1] = -1;
   connection.receive();
   ASSERT_EQ(owner.events.size(), 1u);
   EXPECT_EQ(owner.events[0], "disconnected: Connection is terminated by peer - while begin to read a packet from tunnel");
   // The connection is Idle after the owner has dropped its socket in response to the report.
   EXPECT_EQ(connection.getTcpState(), ovt::TcpState::Idle);
}

TEST_F(TunnelConnectionTest, SetSocketKeepsReceivedPacketsButClearsSendQueue)
{
   peerWrites(frame("Sip0kept"));
   connection.receive();
   Access::sendQueue(connection).pushBack(resip::Data("frame"));
   // Replacing the socket empties the send queue and zeroes bytesIn, while packets already
   // received stay for the caller to take.
   connection.setSocket(INVALID_SOCKET);
   EXPECT_TRUE(connection.sendQueue().empty());
   EXPECT_EQ(connection.getBytesIn(), 0u);
   EXPECT_EQ(drain(), std::vector<std::string>{"Sip0kept"});
}

TEST_F(TunnelConnectionTest, PartialSendKeepsUnsentRestAtFront)
{
   const int small = 4096;
   // A 4096-byte send buffer keeps one flush from writing the whole 60004-byte frame, which forces
   // a partial send.
   ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
   const std::string big = frame(std::string(60000, 'q'));
   Access::sendQueue(connection).pushBack(resip::Data(big));
   // flush reports success on a partial write; a short write is not an error.
   ASSERT_TRUE(connection.flush());
   ASSERT_EQ(connection.sendQueue().size(), 1);
   const std::uint64_t written = connection.getBytesOut();
   ASSERT_GT(written, 0u);
   ASSERT_LT(written, big.size());
   // The queue's front now holds exactly the unsent tail, so the next flush continues where this
   // one stopped.
   EXPECT_EQ(connection.sendQueue().front().str(), big.substr(written));

   // The peer reads everything; later flushes finish the frame, bytes in order.
   std::string received;
   char buffer[65536];
   // Each pass reads what the peer has, then flushes more; 1000 passes bound the loop if something
   // stalls.
   for (int pass = 0; pass < 1000 && received.size() < big.size(); ++pass)
   {
      const ssize_t got = ::read(fds[1], buffer, sizeof(buffer));
      if (got > 0)
      {
         received.append(buffer, static_cast<std::size_t>(got));
      }
      ASSERT_TRUE(connection.flush());
   }
   EXPECT_EQ(received, big);
   EXPECT_TRUE(connection.sendQueue().empty());
   EXPECT_EQ(connection.getBytesOut(), big.size());
}

TEST_F(TunnelConnectionTest, EmptyFrameIsDroppedAsSent)
{
   // An empty entry ahead of a real frame is removed as if it were sent, so the frame behind it
   // still goes out in the same flush.
   Access::sendQueue(connection).pushBack(resip::Data());
   Access::sendQueue(connection).pushBack(resip::Data(frame("Sip0a")));
   EXPECT_TRUE(connection.flush());
   EXPECT_TRUE(connection.sendQueue().empty());
   char buffer[64];
   // The peer receives one frame's bytes and nothing for the empty entry.
   EXPECT_EQ(::read(fds[1], buffer, sizeof(buffer)), static_cast<ssize_t>(frame("Sip0a").size()));
}

TEST_F(TunnelConnectionTest, SendToClosedPeerReportsErrorWithoutSignal)
{
   ::close(fds[1]);
   fds[1] = -1;
   Access::sendQueue(connection).pushBack(resip::Data(frame("Sip0a")));
   EXPECT_FALSE(connection.flush());
   ASSERT_EQ(owner.events.size(), 1u);
   // The test process surviving a write to a closed peer shows the send raised no SIGPIPE; the
   // failure reaches the owner as a single error report.
   EXPECT_EQ(owner.events[0].rfind("error 32 while sending", 0), 0u) << owner.events[0];
}

TEST_F(TunnelConnectionTest, SelectSetsFollowTheConnectionState)
{
   const struct
   {
      ovt::TcpState state;
      bool queued;
      bool read, write, except;
      std::uint32_t timeout;
   } cases[] = {
      {ovt::TcpState::Idle, true, false, false, false, 5000},
      {ovt::TcpState::Connecting, false, false, true, true, 1000},
      {ovt::TcpState::Connected, false, true, false, true, 1000},
      {ovt::TcpState::Connected, true, true, true, true, 1000},
   };
   for (const auto& c : cases)
   {
      Access::sendQueue(connection).clear();
      if (c.queued)
      {
         Access::sendQueue(connection).pushBack(resip::Data("x"));
      }
      Access::setTcpState(connection, c.state);
      ovt::TimedFdSet fds;
      // The preset 5000 shows that buildFdSet lowers the timeout to 1000 in Connecting and
      // Connected and leaves it alone in Idle.
      fds.timeoutMs = 5000;
      connection.buildFdSet(fds);
      const int socket = connection.getSocket();
      EXPECT_EQ(fds.fdSet.read.contains(socket), c.read) << static_cast<int>(c.state);
      EXPECT_EQ(fds.fdSet.write.contains(socket), c.write) << static_cast<int>(c.state);
      EXPECT_EQ(fds.fdSet.except.contains(socket), c.except) << static_cast<int>(c.state);
      EXPECT_EQ(fds.timeoutMs, c.timeout) << static_cast<int>(c.state);
      // size is the socket plus one when the socket was added, as select expects, and 0 when
      // nothing was added.
      EXPECT_EQ(fds.fdSet.size, c.except ? socket + 1 : 0);
   }
}

}  // namespace

// Another thread's frame goes straight to the socket only while the run loop allows it and nothing
// of the run loop's waits; otherwise it is refused and nothing is written.
TEST_F(TunnelConnectionTest, DirectFramesGoOutOnlyWhileAllowedAndNothingWaits)
{
   const std::string media = frame("RTP0media");
   EXPECT_EQ(sendDirect(media), ovt::DirectSend::Refused) << "not allowed yet";
   connection.allowDirect(true);
   ASSERT_TRUE(connection.queueFrame(resip::Data(frame("Sip0queued"))));
   // While a queued frame has not been flushed, a direct frame is refused so it cannot overtake
   // it.
   EXPECT_EQ(sendDirect(media), ovt::DirectSend::Refused) << "a queued frame goes first";
   EXPECT_EQ(peerReads(), "");
   ASSERT_TRUE(connection.flush());
   EXPECT_EQ(sendDirect(media), ovt::DirectSend::Sent);
   // The peer sees the queued frame first and the direct one after it.
   EXPECT_EQ(peerReads(), frame("Sip0queued") + media);
   EXPECT_EQ(connection.getBytesOut(), frame("Sip0queued").size() + media.size());

   // A new socket closes the path until the run loop allows it again.
   int other[2];
   ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
   connection.setSocket(other[0]);
   Access::setTcpState(connection, ovt::TcpState::Connected);
   // The new socket withdraws the earlier allowDirect, so direct frames are refused until it is
   // granted again.
   EXPECT_EQ(sendDirect(media), ovt::DirectSend::Refused);
   // The fixture's socket is put back before the other pair is closed, so TearDown closes the
   // socket the connection holds.
   connection.setSocket(fds[0]);
   ::close(other[0]);
   ::close(other[1]);
}

// The unsent end of a direct frame stays ahead of whatever the run loop queues after it, and no direct
// frame follows it until it has gone.
TEST_F(TunnelConnectionTest, ADirectFramesRestGoesOutBeforeAnythingQueuedLater)
{
   const int small = 4096;
   ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
   connection.allowDirect(true);
   const std::string big = frame("RTP0" + std::string(60000, 'm'));
   // Part of the big frame was written and the rest was left queued for the run loop.
   ASSERT_EQ(sendDirect(big), ovt::DirectSend::RestQueued);
   // While that rest is pending, any further direct frame is refused.
   EXPECT_EQ(sendDirect(frame("RTP0next")), ovt::DirectSend::Refused);
   ovt::TimedFdSet fds;
   connection.buildFdSet(fds);
   // Asking for writability makes the run loop flush the rest without waiting for new work.
   EXPECT_TRUE(fds.fdSet.write.contains(connection.getSocket())) << "the rest wants the socket writable";
   ASSERT_TRUE(connection.queueFrame(resip::Data(frame("Sip0after"))));

   std::string received;
   for (int pass = 0; pass < 1000 && received.size() < big.size() + frame("Sip0after").size(); ++pass)
   {
      received += peerReads();
      ASSERT_TRUE(connection.flush());
   }
   // The direct frame's tail reaches the peer whole, ahead of the frame queued after it.
   EXPECT_EQ(received, big + frame("Sip0after"));
   // Once the rest is gone, the direct path opens again without another allowDirect.
   EXPECT_EQ(sendDirect(frame("RTP0next")), ovt::DirectSend::Sent);
}

// A direct write that fails reports nothing from the writing thread: the path closes and the run loop
// meets the error on its own next send, where it is reported once.
TEST_F(TunnelConnectionTest, AFailedDirectWriteIsLeftToTheRunLoop)
{
   connection.allowDirect(true);
   ::close(fds[1]);
   fds[1] = -1;
   EXPECT_EQ(sendDirect(frame("RTP0a")), ovt::DirectSend::Refused);
   // The failed direct write is answered Refused and reports nothing to the owner.
   EXPECT_TRUE(owner.events.empty());
   // After the failure the path stays closed, so this frame is refused too.
   EXPECT_EQ(sendDirect(frame("RTP0b")), ovt::DirectSend::Refused);
   ASSERT_TRUE(connection.queueFrame(resip::Data(frame("RTP0a"))));
   // The run loop's own flush meets the broken pipe and reports it once.
   EXPECT_FALSE(connection.flush());
   ASSERT_EQ(owner.events.size(), 1u);
   EXPECT_EQ(owner.events[0].rfind("error 32 while sending", 0), 0u) << owner.events[0];
}
