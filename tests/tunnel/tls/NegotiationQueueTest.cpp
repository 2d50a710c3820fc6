// The send queue around the secure offer: "CSR0" goes out whole, behind a frame already begun, and
// nothing queued after it leaves in plain while the answer is awaited.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "resip/rutil/Socket.h"
#include "service/TimedFdSet.h"
#include "support/TunnelConnectionTestAccess.h"
#include "tunnel/framing/TunnelFrame.h"
#include "tunnel/link/TunnelConnection.h"
#include "tunnel/tls/TlsChannel.h"

namespace tunneltls
{
namespace
{

using Access = ovt::TunnelConnectionTestAccess;

// Counts every disconnect, socket error and secure failure, so a test can assert that none
// happened; connect and secure-established callbacks are ignored.
class QuietOwner : public ovt::ISecurityNotify
{
 public:
   void onConnected(ovt::TunnelConnection&) override {}
   void onDisconnected(ovt::TunnelConnection&) override { ++failures; }
   void onSocketError(ovt::TunnelConnection&, std::int32_t, const char*, const char*) override { ++failures; }
   void onSecureEstablished(ovt::TunnelConnection&) override {}
   void onSecureFailed(ovt::TunnelConnection&, std::int32_t, const char*) override { ++failures; }

   int failures = 0;
};

// Builds expected wire bytes with the same TunnelFrame::encode the connection uses, so comparisons
// are byte for byte.
resip::Data frameOf(const std::string& payload)
{
   resip::Data frame;
   ovt::TunnelFrame::encode(payload.data(), static_cast<std::uint32_t>(payload.size()), frame);
   return frame;
}

class NegotiationQueueTest : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
      ASSERT_TRUE(resip::makeSocketNonBlocking(fds[0]));
      ASSERT_TRUE(resip::makeSocketNonBlocking(fds[1]));
      // A 4096-byte send buffer keeps a 60000-byte frame from leaving in one flush, which the
      // first test needs to leave a frame partly sent.
      const int small = 4096;
      ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      connection.setSocket(fds[0]);
      Access::setTcpState(connection, ovt::TcpState::Connected);
   }
   void TearDown() override
   {
      // The connection is detached from fds[0] before that descriptor is closed.
      connection.setSocket(INVALID_SOCKET);
      ::close(fds[0]);
      ::close(fds[1]);
   }

   // Reads what the peer can get now, letting the connection flush in between; bounded.
   std::string peerReadsAll()
   {
      std::string bytes;
      char buffer[65536];
      // Capped at 10000 turns so a queue that never drains cannot hang the test.
      for (int turn = 0; turn < 10000; ++turn)
      {
         connection.flush();
         const ssize_t got = ::read(fds[1], buffer, sizeof buffer);
         if (got > 0)
         {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
         }
         // EAGAIN alone is not enough to stop: the loop ends only when the peer has nothing to
         // read and the queue holds at most the one frame kept back.
         if (got < 0 && errno == EAGAIN && connection.sendQueue().size() <= 1)
         {
            break;  // at most the held frame is left
         }
      }
      return bytes;
   }

   int fds[2] = {-1, -1};
   QuietOwner owner;
   ovt::TunnelConnection connection{owner};
};

TEST_F(NegotiationQueueTest, OfferFollowsAFrameAlreadyBegunAndHoldsWhatComesAfter)
{
   // The 4-byte prefix plus 60000 bytes far exceed the 4096-byte send buffer, so after one flush
   // the frame is still queued.
   const std::string big = "Sip0" + std::string(60000, 'x');
   Access::sendQueue(connection).pushBack(frameOf(big));
   ASSERT_TRUE(connection.flush());
   ASSERT_EQ(1, connection.sendQueue().size()) << "the first frame should be only partly sent";

   // Mode 1 with empty credential paths should create a channel still in Initialised state, with
   // the offer queued but no handshake begun.
   ASSERT_TRUE(connection.startSecure(1, "", ""));
   ASSERT_TRUE(Access::tlsChannel(connection));
   EXPECT_EQ(ovt::TlsState::Initialised, Access::tlsChannel(connection)->getState());
   // Queued behind the offer; it must stay queued while the answer is awaited.
   Access::sendQueue(connection).pushBack(frameOf("Sip0held"));

   const std::string sent = peerReadsAll();
   const resip::Data offer = ovt::TunnelFrame::secureModeRequest(1);
   // The peer must see the big frame whole, then the offer intact, and none of the held frame.
   EXPECT_EQ(frameOf(big).str() + offer.str(), sent);
   EXPECT_EQ(1, connection.sendQueue().size());
   EXPECT_EQ(0, owner.failures);

   ovt::TimedFdSet fds;
   connection.buildFdSet(fds);
   EXPECT_TRUE(fds.fdSet.read.contains(connection.getSocket()));
   // Read interest stays so the answer can arrive, while the held frame does not keep select
   // waking for writability.
   EXPECT_FALSE(fds.fdSet.write.contains(connection.getSocket())) << "a held queue asks for no writability";
}

TEST_F(NegotiationQueueTest, PlainModeSendsNoOffer)
{
   ASSERT_TRUE(connection.startSecure(0, "", ""));
   EXPECT_FALSE(Access::tlsChannel(connection));
   // Zero means no negotiation was begun.
   EXPECT_EQ(0u, Access::negotiationStart(connection));
   EXPECT_TRUE(connection.sendQueue().empty());
}

TEST_F(NegotiationQueueTest, UnusableCredentialsLeaveThePlainLinkUntouched)
{
   // A missing client certificate must fail before anything changes: no channel, secure mode 0,
   // nothing queued, and the system's file error in the error text.
   EXPECT_FALSE(connection.startSecure(9, "/nonexistent/client.pem", ""));
   EXPECT_FALSE(Access::tlsChannel(connection));
   EXPECT_EQ(0, Access::secureMode(connection));
   EXPECT_EQ(0u, Access::negotiationStart(connection));
   EXPECT_TRUE(connection.sendQueue().empty());
   EXPECT_NE(std::string::npos, connection.getErrorText().find("No such file")) << connection.getErrorText();
}

}  // namespace
}  // namespace tunneltls
