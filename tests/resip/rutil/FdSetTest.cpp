#include "resip/rutil/FdSet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "resip/rutil/Socket.h"

namespace
{

using resip::FdSet;

// A socket closed at the end of the test, whatever happens.
class OwnedSocket
{
 public:
   explicit OwnedSocket(int fd) : mFd(fd) {}
   ~OwnedSocket()
   {
      // A failed socket() gives -1, which is not closed.
      if (mFd >= 0)
      {
         ::close(mFd);
      }
   }
   OwnedSocket(const OwnedSocket&) = delete;
   OwnedSocket& operator=(const OwnedSocket&) = delete;
   int get() const { return mFd; }

 private:
   int mFd;
};

sockaddr_in loopback(uint16_t port)
{
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   address.sin_port = htons(port);
   return address;
}

// The port the kernel chose for a socket bound to port 0, in host order.
uint16_t boundPort(int fd)
{
   sockaddr_in address{};
   socklen_t length = sizeof(address);
   ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
   return ntohs(address.sin_port);
}

int boundUdpSocket()
{
   const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
   const sockaddr_in address = loopback(0);
   ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
   return fd;
}

TEST(FdSetLimits, EachSetHoldsAtMost64Sockets)
{
   // The same checks run on each of the three sets, through lambdas for adding and for looking up.
   const struct
   {
      const char* name;
      std::function<bool(FdSet&, int)> add;
      std::function<bool(const FdSet&, int)> contains;
   } sets[] = {
      {"read", [](FdSet& s, int fd) { return s.setRead(fd); }, [](const FdSet& s, int fd) { return s.read.contains(fd); }},
      {"write", [](FdSet& s, int fd) { return s.setWrite(fd); },
       [](const FdSet& s, int fd) { return s.write.contains(fd); }},
      {"except", [](FdSet& s, int fd) { return s.setExcept(fd); },
       [](const FdSet& s, int fd) { return s.except.contains(fd); }},
   };
   for (const auto& set : sets)
   {
      FdSet fdSet;
      // Descriptors 1000-1063 fill the set to its 64 entries; they are not open sockets, as only
      // the bookkeeping is tested and no wait is made.
      for (int fd = 1000; fd < 1064; ++fd)
      {
         ASSERT_TRUE(set.add(fdSet, fd)) << set.name << " socket " << fd;
      }
      EXPECT_FALSE(set.add(fdSet, 2000)) << set.name;
      EXPECT_FALSE(set.contains(fdSet, 2000)) << set.name;
      // size is one more than the largest socket held, 1063 + 1 = 1064, and the refused 2000
      // leaves it there.
      EXPECT_EQ(1064, fdSet.size) << set.name << ": refused socket must not raise the size";
      // With the set full, adding 1010 again still succeeds, since it is already held.
      EXPECT_TRUE(set.add(fdSet, 1010)) << set.name << ": a socket already held is no new entry";
      EXPECT_FALSE(set.add(fdSet, -1)) << set.name;
   }
}

TEST(FdSetLimits, ClearAndResetForgetSockets)
{
   FdSet fdSet;
   fdSet.setRead(5);
   fdSet.setWrite(5);
   fdSet.setExcept(5);
   fdSet.setRead(6);
   // clear removes 5 from all three sets and leaves 6 in the read set.
   fdSet.clear(5);
   EXPECT_FALSE(fdSet.read.contains(5));
   EXPECT_FALSE(fdSet.write.contains(5));
   EXPECT_FALSE(fdSet.except.contains(5));
   EXPECT_TRUE(fdSet.read.contains(6));
   fdSet.reset();
   EXPECT_EQ(0u, fdSet.read.count());
   EXPECT_EQ(0, fdSet.size);
}

TEST(FdSetSelect, ReportsOnlyTheReadySockets)
{
   const OwnedSocket quiet(boundUdpSocket());
   const OwnedSocket receiver(boundUdpSocket());
   const OwnedSocket sender(::socket(AF_INET, SOCK_DGRAM, 0));
   const sockaddr_in to = loopback(boundPort(receiver.get()));
   ASSERT_EQ(1, ::sendto(sender.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));

   FdSet fdSet;
   fdSet.setRead(quiet.get());
   fdSet.setRead(receiver.get());
   fdSet.setWrite(sender.get());
   // Only receiver has a datagram waiting and sender can write, so 2 of the 3 sockets are ready;
   // quiet is not.
   EXPECT_EQ(2, fdSet.selectMilliSeconds(1000));
   EXPECT_EQ(2, fdSet.numReady);
   EXPECT_TRUE(fdSet.readyToRead(receiver.get()));
   EXPECT_FALSE(fdSet.readyToRead(quiet.get()));
   EXPECT_TRUE(fdSet.readyToWrite(sender.get()));
}

TEST(FdSetSelect, TimesOutWithNothingReady)
{
   const OwnedSocket quiet(boundUdpSocket());
   FdSet fdSet;
   fdSet.setRead(quiet.get());
   const auto before = std::chrono::steady_clock::now();
   EXPECT_EQ(0, fdSet.selectMilliSeconds(100));
   // Only a lower bound is checked: 90 ms of the 100 requested.
   EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
   EXPECT_FALSE(fdSet.readyToRead(quiet.get()));
   EXPECT_EQ(0, fdSet.numReady);
}

TEST(FdSetSelect, RefusedNonBlockingConnectShowsAsException)
{
   // A port that was just free: bind a listener, note its port and close it again.
   uint16_t closedPort = 0;
   {
      const OwnedSocket probe(::socket(AF_INET, SOCK_STREAM, 0));
      const sockaddr_in any = loopback(0);
      ASSERT_EQ(0, ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&any), sizeof(any)));
      closedPort = boundPort(probe.get());
   }
   const OwnedSocket client(::socket(AF_INET, SOCK_STREAM, 0));
   ASSERT_TRUE(resip::makeSocketNonBlocking(client.get()));
   const sockaddr_in to = loopback(closedPort);
   const int result = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof(to));
   // A loopback connect may be refused at once instead of going on in the background; then there
   // is nothing to wait for and the test is skipped.
   if (result == -1 && errno == ECONNREFUSED)
   {
      GTEST_SKIP() << "the kernel refused the connect at once";
   }
   ASSERT_EQ(-1, result);
   ASSERT_EQ(EINPROGRESS, errno);

   FdSet fdSet;
   fdSet.setWrite(client.get());
   fdSet.setExcept(client.get());
   // The refusal must show in the except set and not as writable, and the socket's pending error
   // reads ECONNREFUSED.
   EXPECT_GE(fdSet.selectMilliSeconds(2000), 1);
   EXPECT_TRUE(fdSet.hasException(client.get()));
   EXPECT_FALSE(fdSet.readyToWrite(client.get()));
   EXPECT_EQ(ECONNREFUSED, resip::getSocketError(client.get()));
}

TEST(FdSetSelect, FailedWaitLeavesNothingReady)
{
   // poll() refuses more descriptors than the process may open: a wait that fails by construction.
   const OwnedSocket first(boundUdpSocket());
   const OwnedSocket second(boundUdpSocket());
   // With RLIMIT_NOFILE at 1, the wait exceeds the limit; the old limit is restored before any
   // assertion, since a failed ASSERT returns and would leave the process at 1.
   rlimit saved{};
   ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
   rlimit one = saved;
   one.rlim_cur = 1;
   ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &one));

   FdSet fdSet;
   fdSet.setRead(first.get());
   fdSet.setWrite(second.get());
   fdSet.setExcept(first.get());
   const int result = fdSet.selectMilliSeconds(0);
   // errno is saved before setrlimit, which could change it.
   const int code = errno;
   ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));

   ASSERT_EQ(-1, result);
   EXPECT_EQ(EINVAL, code);
   // A failed wait sets numReady to -1 and reports no socket ready in any set.
   EXPECT_EQ(-1, fdSet.numReady);
   EXPECT_FALSE(fdSet.readyToRead(first.get())) << "a failed wait must not report a socket ready";
   EXPECT_FALSE(fdSet.readyToWrite(second.get()));
   EXPECT_FALSE(fdSet.hasException(first.get()));
}

}  // namespace
