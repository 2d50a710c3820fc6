#include <gtest/gtest.h>
#include <sys/socket.h>

#include "resip/rutil/ResipClock.h"
#include "resip/stack/SipStack.h"
#include "resip/rutil/TimerQueue.h"
#include "resip/stack/UdpTransport.h"

namespace
{
// Port 0 lets the system choose; a port already taken makes the constructor throw, which the first
// test relies on.
std::unique_ptr<resip::UdpTransport> udpOn(resip::SipStack& stack, int port)
{
   return std::make_unique<resip::UdpTransport>(stack.stateMacFifo(), port, resip::V4, resip::StunDisabled,
                                                "127.0.0.1");
}
}  // namespace

TEST(UdpTransportTest, BindingAPortInUseThrowsTheLibrarysException)
{
   resip::SipStack stack;
   auto first = udpOn(stack, 0);
   EXPECT_NE(0, first->port());
   EXPECT_THROW(udpOn(stack, first->port()), resip::BaseException);
}

TEST(UdpTransportTest, SocketIsNotSharedWithOtherBinders)
{
   resip::SipStack stack;
   auto transport = udpOn(stack, 0);
   // Starts at -1 so a call that wrote nothing cannot pass the zero check by accident.
   int reuse = -1;
   socklen_t length = sizeof(reuse);
   // Both options must read back as zero, so no other socket can bind the same address and share
   // its datagrams.
   ASSERT_EQ(0, ::getsockopt(transport->getSocket(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length));
   EXPECT_EQ(0, reuse);
   ASSERT_EQ(0, ::getsockopt(transport->getSocket(), SOL_SOCKET, SO_REUSEPORT, &reuse, &length));
   EXPECT_EQ(0, reuse);
   EXPECT_TRUE(transport->isDatagram());
   EXPECT_FALSE(transport->isReliable());
   EXPECT_EQ(resip::UDP, transport->transport());
}

TEST(UdpTransportTest, RemovedTransportReleasesItsPort)
{
   resip::SipStack stack;
   auto transport = udpOn(stack, 0);
   const int port = transport->port();
   // The raw pointer is taken before the move, since transport is empty afterwards, and the key is
   // read before removal.
   resip::Transport* added = transport.get();
   stack.addTransport(std::move(transport));
   const unsigned int key = added->getKey();
   EXPECT_NE(0u, key);
   stack.removeTransport(key);
   // Binding the same port again succeeds only if removal closed the socket.
   EXPECT_NO_THROW(udpOn(stack, port));
}

TEST(UdpTransportTest, StackSelectSetHoldsTheTransportSocket)
{
   resip::SipStack stack;
   auto transport = udpOn(stack, 0);
   const resip::Socket socket = transport->getSocket();
   stack.addTransport(std::move(transport));
   resip::FdSet fdset;
   stack.buildFdSet(fdset);
   EXPECT_TRUE(fdset.read.contains(socket));
   EXPECT_FALSE(stack.getHostname().empty());
}

TEST(TimerQueueTest, DueTimersComeOutEarliestFirstAndOnlyWhenDue)
{
   resip::TimerQueue queue;
   // Durations of 300, 100 and 200 ms are added out of order to check that the queue sorts them.
   queue.add(resip::TransactionTimer::TimerB, "b", 1, 300);
   queue.add(resip::TransactionTimer::TimerA, "a", 1, 100);
   queue.add(resip::TransactionTimer::TimerD, "d", 2, 200);
   const std::uint64_t now = resip::ResipClock::getTimeMs();
   EXPECT_TRUE(queue.popDue(now).empty());
   // Time may pass between the adds and now, so the wait for the 100 ms timer is checked as a
   // range.
   EXPECT_LE(queue.msTillNextTimer(now, 1000), 100u);
   EXPECT_GE(queue.msTillNextTimer(now, 1000), 90u);
   // At now + 250 the 100 and 200 ms timers are due and come out as a then d; b, at 300, stays
   // queued.
   const auto due = queue.popDue(now + 250);
   ASSERT_EQ(2u, due.size());
   EXPECT_EQ(resip::Data("a"), due[0].getKey());
   EXPECT_EQ(resip::Data("d"), due[1].getKey());
   EXPECT_EQ(1u, queue.size());
   // An empty queue reports the given upper bound, here 1000.
   EXPECT_EQ(1000u, resip::TimerQueue().msTillNextTimer(now, 1000));
}

namespace
{
// The shape of the tunnel's transport: a socket holder that overrides only these.
class SocketHolder : public resip::InternalTransport
{
 public:
   explicit SocketHolder(resip::Fifo<resip::TransactionMessage>& fifo)
      : resip::InternalTransport(fifo, 0, resip::V4, "127.0.0.1")
   {
   }
   ~SocketHolder() override = default;
   void buildFdSet(resip::FdSet&) override {}
   void process(resip::FdSet&) override {}
   void process() override {}
   bool isReliable() const override { return true; }
   bool isDatagram() const override { return false; }
};

// The shape of the bridge's local transport: the UDP transport with its own members.
class LocalTransport : public resip::UdpTransport
{
 public:
   // The base is built before members, so getTuple already describes the bound socket when boundIp
   // is set from it.
   LocalTransport(resip::SipStack& stack, const resip::Data& interfaceText, int port)
      : resip::UdpTransport(stack.stateMacFifo(), port, resip::V4, resip::StunDisabled, interfaceText, 0,
                            resip::Compression::Disabled, 0),
        boundIp(getTuple().presentationFormat())
   {
   }
   ~LocalTransport() override = default;
   resip::Data boundIp;
};
}  // namespace

TEST(UdpTransportTest, DerivedTransportsOfTheSystemFitTheBases)
{
   resip::SipStack stack;
   SocketHolder holder(stack.stateMacFifo());
   EXPECT_FALSE(holder.hasDataToSend());

   auto local = std::make_unique<LocalTransport>(stack, "0.0.0.0", 0);
   EXPECT_EQ(resip::Data("0.0.0.0"), local->boundIp);
   EXPECT_TRUE(local->getTuple().isAnyInterface());
   EXPECT_NE(0, local->port());
   LocalTransport* added = local.get();
   stack.addTransport(std::move(local));
   stack.removeTransport(added->getKey());
}
