/*
 * Tests InternalTransport's socket creation and binding, and the logging done by Transport::error.
 * BindingTransport is a minimal concrete subclass: it stubs out the polling and processing hooks,
 * and its open creates a UDP IPv4 socket and binds it. That lets tests check the bound port, the
 * non-blocking flag, the after-creation callback and bind failures. The error test logs each error
 * code to a temporary file and compares the message tail.
 */
#include "resip/stack/Transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "resip/rutil/Log.h"

namespace
{

using resip::InternalTransport;
using resip::Transport;

// The smallest concrete transport: opens its socket on demand.
class BindingTransport : public InternalTransport
{
 public:
   BindingTransport(resip::Fifo<resip::TransactionMessage>& fifo, int port, const char* address,
                    AfterSocketCreationFuncPtr socketFunc = 0)
      : InternalTransport(fifo, port, resip::V4, address, socketFunc)
   {
      // open() creates a UDP socket, so the tuple's type is set to match.
      mTuple.setType(resip::UDP);
   }

   void open()
   {
      // The descriptor is stored in mFd before bind(), which works on that descriptor.
      mFd = socket(resip::UDP, resip::V4);
      bind();
   }

   void buildFdSet(resip::FdSet&) override {}
   void process(resip::FdSet&) override {}
   void process() override {}
   bool isReliable() const override { return false; }
   bool isDatagram() const override { return true; }
};

// This reads SO_TYPE back from the kernel; if getsockopt fails, type stays 0 and no case matches.
int socketType(int fd)
{
   int type = 0;
   socklen_t length = sizeof(type);
   ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
   return type;
}

int gSocketFuncCalls = 0;
// This callback is passed at construction, and the counter shows how many times the transport
// invokes it per open.
void countSocketFunc(resip::Socket, int, const char*, int) { ++gSocketFuncCalls; }

TEST(InternalTransportSocket, DatagramForUdpAndStreamOtherwise)
{
   const struct
   {
      resip::TransportType type;
      int expected;
   } cases[] = {{resip::UDP, SOCK_DGRAM}, {resip::TCP, SOCK_STREAM}, {resip::TLS, SOCK_STREAM}};
   for (const auto& c : cases)
   {
      const resip::Socket fd = InternalTransport::socket(c.type, resip::V4);
      ASSERT_NE(INVALID_SOCKET, fd);
      EXPECT_EQ(c.expected, socketType(fd)) << resip::Tuple::toData(c.type);
      resip::closeSocket(fd);
   }
}

TEST(InternalTransportBind, WritesTheChosenPortBackAndGoesNonBlocking)
{
   resip::Fifo<resip::TransactionMessage> fifo;
   gSocketFuncCalls = 0;
   // Port 0 lets the system choose a free port, and bind must write that choice back into the
   // transport's port.
   BindingTransport transport(fifo, 0, "127.0.0.1", countSocketFunc);
   transport.open();

   sockaddr_in bound{};
   socklen_t length = sizeof(bound);
   ASSERT_EQ(0, ::getsockname(transport.getSocket(), reinterpret_cast<sockaddr*>(&bound), &length));
   EXPECT_NE(0, transport.port());
   EXPECT_EQ(ntohs(bound.sin_port), transport.port());
   EXPECT_EQ(resip::Data("127.0.0.1"), transport.getTuple().presentationFormat());
   // Besides binding, the socket must also have been switched to non-blocking mode.
   EXPECT_NE(0, ::fcntl(transport.getSocket(), F_GETFL) & O_NONBLOCK);
   // The after-creation callback ran exactly once for the one socket created.
   EXPECT_EQ(1, gSocketFuncCalls);
}

TEST(InternalTransportBind, PortAlreadyTakenThrows)
{
   resip::Fifo<resip::TransactionMessage> fifo;
   BindingTransport first(fifo, 0, "127.0.0.1");
   first.open();
   // Binding the same address on the port the first transport holds must fail and come out as
   // Transport::Exception.
   BindingTransport second(fifo, first.port(), "127.0.0.1");
   EXPECT_THROW(second.open(), Transport::Exception);

   // The same exception path must also cover an address that cannot be bound, not only a port
   // conflict.
   BindingTransport foreign(fifo, 0, "192.0.2.1");
   EXPECT_THROW(foreign.open(), Transport::Exception) << "an address this machine does not have";
}

TEST(TransportError, LogsTheLibrarysTextExceptForWouldBlock)
{
   const std::string path = ::testing::TempDir() + "transport-error-" + std::to_string(::getpid()) + ".log";
   std::remove(path.c_str());
   // Would-block codes log nothing, named codes log a fixed phrase plus the strerror text, and any
   // other code logs its number plus the strerror text.
   const struct
   {
      int code;
      std::string expected;  // empty: nothing is logged
   } cases[] = {
      {EAGAIN, ""},
      {WSAEWOULDBLOCK, ""},
      {ECONNREFUSED, std::string("Connection refused : ") + std::strerror(ECONNREFUSED)},
      {EADDRINUSE, std::string("Address already in use : ") + std::strerror(EADDRINUSE)},
      {ENETUNREACH, "Some other error (" + std::to_string(ENETUNREACH) + "): " + std::strerror(ENETUNREACH)},
   };
   for (const auto& c : cases)
   {
      // The logger is re-initialized on each round because the file is removed at the end of the
      // previous one.
      resip::Log::initialize("file", "INFO", "App", path.c_str());
      Transport::error(c.code);
      resip::Log::reset();
      std::ifstream file(path);
      std::string line;
      const bool wroteLine = static_cast<bool>(std::getline(file, line));
      EXPECT_EQ(!c.expected.empty(), wroteLine) << "code " << c.code;
      if (wroteLine)
      {
         // Only the text after the last " | " separator, which is the message field, is compared.
         EXPECT_EQ(c.expected, line.substr(line.rfind(" | ") + 3)) << "code " << c.code;
      }
      std::remove(path.c_str());
   }
}

}  // namespace
