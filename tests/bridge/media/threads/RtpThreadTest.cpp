// The RTP thread (rtpLoop) on a real thread: it reads phones' datagrams from the sockets that carry
// mappings, hands what a pass packed to the tunnel's queue at the end of that pass, watches a socket
// mapped while it runs, and ends soon after its stop flag is set. The test's thread looks at the
// relay's state only through its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "BridgeTestAccess.h"
#include "MediaTestKit.h"
#include "bridge/media/MediaRelay.h"
#include "bridge/media/PackedRtp.h"
#include "support/LogCapture.h"

namespace
{
using mediatest::connection;
using mediatest::net;
using mediatest::payload;
using mediatest::UdpPeer;

class RtpThreadTest : public ::testing::Test
{
 protected:
   RtpThreadTest()
       : log(resip::Log::Debug), bridge(mediatest::makeBridge()), relay(ovt::BridgeTestAccess::media(*bridge))
   {
      mediatest::addRtpSockets(*bridge, 1);
   }

   void start()
   {
      thread = std::thread([this] { relay.rtpLoop(&stop); });
   }

   // Sets the flag and waits for the thread; returns how long it took to end.
   std::chrono::milliseconds stopThread()
   {
      const auto asked = std::chrono::steady_clock::now();
      stop = true;
      if (thread.joinable())
      {
         thread.join();
      }
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
   }

   void TearDown() override { stopThread(); }

   // Polls for at most two seconds.
   template <typename Done>
   bool waitFor(Done done)
   {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < deadline)
      {
         if (done())
         {
            return true;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
   }

   tunneltest::LogCapture log;
   std::unique_ptr<ovt::Bridge> bridge;
   ovt::MediaRelay& relay;
   // The call its media is registered for.
   const resip::Data callId{"thread@phone"};
   std::atomic<bool> stop{false};
   std::thread thread;
};

// Loose enough for a loaded machine and the thread sanitizer; a wait that ignored the flag would
// take far longer (forever).
constexpr std::chrono::milliseconds StopBound(700);

TEST_F(RtpThreadTest, RelaysAPhonesDatagramAndFlushesItWithinThePass)
{
   UdpPeer phone;
   const auto media = connection("127.0.0.1", 4000);
   relay.registerLocalMedia(media, callId);
   start();
   phone.sendTo(mediaprobe::rtpSockets(*bridge).front().port(), payload(160));
   EXPECT_TRUE(waitFor([&] { return media->getActualPort() == net(phone.port()); }));
   // No run loop runs here: the thread itself hands the lone block on at the end of its pass.
   EXPECT_TRUE(waitFor([&] { return log.count("Sending 172 bytes of RTP to tunnel") == 1; })) << log.text();
   EXPECT_TRUE(waitFor([&] { return mediaprobe::pendingRtp(*bridge) == "RTP0"; }));
   std::size_t queued = 0;
   relay.toTunnel().drain([&](const resip::Data& packet) { queued += packet.size() == 172 ? 1 : 0; });
   EXPECT_EQ(queued, 1u) << "the pass's packet waits for the run loop";
   EXPECT_LT(stopThread(), StopBound);
   EXPECT_EQ(log.count("** RTP thread exits"), 1u);
}

// Out of memory on the RTP thread (here the tunnel's direct path throws std::bad_alloc as the thread
// hands its packet on) costs what is at hand with a line saying so, never the process: the thread
// goes on, and the next datagram reaches the tunnel's queue.
TEST_F(RtpThreadTest, AnExceptionOnTheThreadCostsOnlyWhatIsAtHand)
{
   UdpPeer phone;
   relay.registerLocalMedia(connection("127.0.0.1", phone.port()), callId);
   std::atomic<int> offers{0};
   relay.toTunnel().setDirectPath([&offers](const resip::Data*, std::size_t) -> ovt::DirectSend {
      if (offers++ == 0)
      {
         throw std::bad_alloc();
      }
      return ovt::DirectSend::Refused;
   });
   struct JoinAtEnd
   {
      std::atomic<bool>& stop;
      ovt::MediaRelay& relay;
      ~JoinAtEnd()
      {
         stop = true;
         relay.join();
      }
   } joinAtEnd{stop, relay};
   relay.start(&stop);

   const std::uint16_t port = mediaprobe::rtpSockets(*bridge).front().port();
   phone.sendTo(port, payload(160));
   const std::string lost = "\n** Std exception caught in the RTP thread; the datagrams at hand are lost\n ! Exception: ";
   ASSERT_TRUE(waitFor([&] { return log.contains(lost); })) << log.contents();
   phone.sendTo(port, payload(160));
   ASSERT_TRUE(waitFor([&] { return offers.load() == 2; })) << log.contents();
   std::size_t queued = 0;
   relay.toTunnel().drain([&](const resip::Data&) { ++queued; });
   EXPECT_EQ(queued, 1u);
   relay.toTunnel().setDirectPath(nullptr);
}

// The thread writes its packets into the tunnel itself; that write may take its time (a full socket
// buffer, a slow peer). Meanwhile the run loop's steps (the pass's flush, the hand-off's drain, a
// tunnel's packet for a phone) go on: they must never wait for it.
TEST_F(RtpThreadTest, TheRunLoopNeverWaitsForTheThreadsWriteIntoTheTunnel)
{
   UdpPeer phone;
   relay.registerLocalMedia(connection("127.0.0.1", phone.port()), callId);
   std::promise<void> writing;
   std::promise<void> release;
   std::shared_future<void> released = release.get_future().share();
   std::atomic<int> writes{0};
   relay.toTunnel().setDirectPath([&](const resip::Data*, std::size_t) {
      if (writes++ == 0)
      {
         writing.set_value();
         released.wait();
      }
      return ovt::DirectSend::Sent;
   });
   // However the test ends, the write ends and the thread with it.
   struct ReleaseAtEnd
   {
      std::promise<void>& release;
      bool done = false;
      void now()
      {
         if (!done)
         {
            done = true;
            release.set_value();
         }
      }
      ~ReleaseAtEnd() { now(); }
   } releaseAtEnd{release};
   start();
   phone.sendTo(mediaprobe::rtpSockets(*bridge).front().port(), payload(160));
   ASSERT_EQ(writing.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

   resip::Data toPhone("RTP0");
   ASSERT_TRUE(ovt::appendPackedRtpBlock(toPhone, ovt::packAddress(net(phone.port()), mediatest::ip("127.0.0.1")),
                                         "echo", 4));
   auto pass = std::async(std::launch::async, [&] {
      relay.sendRtpToLocal(toPhone);
      relay.flushRtp();
      relay.toTunnel().drain([](const resip::Data&) {});
   });
   const bool passEnded = pass.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
   releaseAtEnd.now();
   EXPECT_TRUE(passEnded) << "the run loop's steps waited for the RTP thread's write";
   pass.wait();
   std::string received;
   ASSERT_TRUE(phone.receive(received));
   EXPECT_EQ(received, "echo");
   relay.toTunnel().setDirectPath(nullptr);
}

TEST_F(RtpThreadTest, ASocketMappedWhileTheThreadRunsIsWatchedFromTheNextPass)
{
   UdpPeer phone;
   start();
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   const auto media = connection("127.0.0.1", phone.port());
   relay.registerLocalMedia(media, callId);
   phone.sendTo(mediaprobe::rtpSockets(*bridge).front().port(), payload(20));
   EXPECT_TRUE(waitFor([&] { return log.count("Sending 32 bytes of RTP to tunnel") == 1; })) << log.text();
   EXPECT_LT(stopThread(), StopBound);
}

TEST_F(RtpThreadTest, EndsSoonAfterTheFlagWhetherWaitingOnSocketsOrIdle)
{
   // Idle: no socket carries a mapping, the thread sleeps between passes.
   start();
   std::this_thread::sleep_for(std::chrono::milliseconds(250));
   EXPECT_LT(stopThread(), StopBound);
   EXPECT_EQ(log.count("** RTP thread exits"), 1u);

   // Waiting in select on a mapped socket.
   stop = false;
   relay.registerLocalMedia(connection("127.0.0.1", 4000), callId);
   start();
   std::this_thread::sleep_for(std::chrono::milliseconds(250));
   EXPECT_LT(stopThread(), StopBound);
   EXPECT_EQ(log.count("** RTP thread exits"), 2u);
}

TEST_F(RtpThreadTest, LeavesAtOnceWithoutAFlagOrWithTheFlagSet)
{
   relay.rtpLoop(nullptr);
   EXPECT_EQ(log.count("** RTP thread exits"), 1u);
   stop = true;
   const auto before = std::chrono::steady_clock::now();
   relay.rtpLoop(&stop);
   EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
   EXPECT_EQ(log.count("** RTP thread exits"), 2u);
}

}  // namespace
