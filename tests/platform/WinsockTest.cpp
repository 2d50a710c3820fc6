/*
 * Checks how the Winsock-style helpers from platform/Winsock.h turn errno values into Winsock
 * codes: WSAGetLastError reads errno through winsockErrorFromErrno, and isWouldBlock accepts the
 * would-block code in both numberings.
 */
#include "platform/Winsock.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

namespace
{

TEST(WinsockErrors, ConnectUnderWayReadsAsWinsockCode)
{
   // EINPROGRESS and EALREADY both become WSAEINPROGRESS, EAGAIN becomes 11, and other codes pass
   // through unchanged.
   const struct
   {
      int errnoValue;
      int expected;
   } cases[] = {{EINPROGRESS, WSAEINPROGRESS}, {EALREADY, WSAEINPROGRESS}, {EAGAIN, 11},
                {ECONNREFUSED, ECONNREFUSED}, {ECONNRESET, ECONNRESET}};
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.expected, winsockErrorFromErrno(c.errnoValue)) << "errno " << c.errnoValue;
      errno = c.errnoValue;
      EXPECT_EQ(c.expected, WSAGetLastError()) << "errno " << c.errnoValue;
   }
}

TEST(WinsockErrors, SendToClosedPeerFailsWithoutSignal)
{
   int pair[2];
   ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
   // With the peer closed, the send must fail with EPIPE instead of raising SIGPIPE, whose default
   // action would end the test process.
   ASSERT_EQ(0, closesocket(pair[1]));
   const char byte = 'x';
   EXPECT_EQ(-1, ::send(pair[0], &byte, 1, 0));
   EXPECT_EQ(EPIPE, WSAGetLastError());
   closesocket(pair[0]);
}

}  // namespace

TEST(WinsockErrors, WouldBlockCountsInBothNumberings)
{
   EXPECT_TRUE(isWouldBlock(WSAEWOULDBLOCK));
   EXPECT_TRUE(isWouldBlock(EAGAIN));
   EXPECT_TRUE(isWouldBlock(EWOULDBLOCK));
   EXPECT_FALSE(isWouldBlock(WSAEINPROGRESS));
   EXPECT_FALSE(isWouldBlock(ECONNRESET));
   EXPECT_FALSE(isWouldBlock(0));
}
