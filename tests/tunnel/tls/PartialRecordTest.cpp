// A TLS record that arrives in two parts: between them the library holds bytes it cannot yet turn
// into data, so the connection must wait in select for the rest instead of asking for a zero timeout
// in every pass. The server side is an in-process OpenSSL server on a loopback socket pair, so the
// test can cut one record exactly where it wants.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/LogCapture.h"
#include "support/TestTunnelServer.h"
#include "support/TunnelConnectionTestAccess.h"
#include "tunnel/framing/TunnelFrame.h"
#include "tunnel/link/ISecurityNotify.h"
#include "tunnel/link/TunnelConnection.h"
#include "tunnel/tls/TlsChannel.h"

namespace tunneltls
{
namespace
{

using Access = ovt::TunnelConnectionTestAccess;

struct QuietOwner : ovt::ISecurityNotify
{
   void onConnected(ovt::TunnelConnection&) override {}
   void onDisconnected(ovt::TunnelConnection&) override { ++failures; }
   void onSocketError(ovt::TunnelConnection&, std::int32_t, const char*, const char*) override { ++failures; }
   void onSecureEstablished(ovt::TunnelConnection&) override { established = true; }
   void onSecureFailed(ovt::TunnelConnection&, std::int32_t, const char*) override { ++failures; }

   bool established = false;
   int failures = 0;
};

// A connected pair of loopback TCP sockets, closed on destruction.
struct SocketPair
{
   SocketPair()
   {
      const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      {
         ::close(listener);
         return;
      }
      client = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0)
      {
         server = ::accept(listener, nullptr, nullptr);
         // The tunnel's sockets are non-blocking; the server side stays blocking.
         ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
      }
      ::close(listener);
   }
   ~SocketPair()
   {
      ::close(client);
      ::close(server);
   }

   int client = -1;
   int server = -1;
};

struct SslContextFree
{
   void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree
{
   void operator()(SSL* ssl) const { SSL_free(ssl); }
};

bool readExactly(int socket, char* buffer, std::size_t size)
{
   for (std::size_t got = 0; got < size;)
   {
      const ssize_t r = ::recv(socket, buffer + got, size - got, 0);
      if (r <= 0)
      {
         return false;
      }
      got += static_cast<std::size_t>(r);
   }
   return true;
}

// One pass of the run loop over the connection alone; returns the timeout the pass waited with.
std::uint32_t runPass(ovt::TunnelConnection& connection, std::uint32_t startTimeoutMs)
{
   ovt::TimedFdSet fds;
   fds.timeoutMs = startTimeoutMs;
   connection.buildFdSet(fds);
   const std::uint32_t timeout = fds.timeoutMs;
   fds.select();
   connection.process(fds);
   return timeout;
}

// A connection secured against an in-process OpenSSL server over a loopback socket pair; the
// server's records are captured instead of sent, so each test delivers them as it likes.
class SecureTunnelRecords : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      ASSERT_GE(pair.server, 0);
      serverContext.reset(SSL_CTX_new(TLS_server_method()));
      ASSERT_TRUE(serverContext);
      SSL_CTX_set_security_level(serverContext.get(), 0);
      SSL_CTX_set_min_proto_version(serverContext.get(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(serverContext.get(), TLS1_VERSION);
      const std::string certificate = tunneltest::serverCredential("server.pem");
      const std::string key = tunneltest::serverCredential("server.key");
      ASSERT_EQ(1, SSL_CTX_use_certificate_chain_file(serverContext.get(), certificate.c_str()));
      ASSERT_EQ(1, SSL_CTX_use_PrivateKey_file(serverContext.get(), key.c_str(), SSL_FILETYPE_PEM));
      server.reset(SSL_new(serverContext.get()));
      SSL_set_fd(server.get(), pair.server);

      connection.setSocket(pair.client);
      Access::setTcpState(connection, ovt::TcpState::Connected);
      ASSERT_TRUE(connection.startSecure(1, "", ""));

      // The server takes the offer and answers it in plain, then accepts TLS; the client's
      // handshake runs inside the pass that reads the answer.
      bool accepted = false;
      std::thread serverSide([&] {
         char offer[9];
         const char answer[] = {0x05, 0x00, static_cast<char>(0xFA), static_cast<char>(0xFF), 'S', 'S', 'A', '0', 0x01};
         accepted = readExactly(pair.server, offer, sizeof offer) &&
                    ::send(pair.server, answer, sizeof answer, 0) == static_cast<ssize_t>(sizeof answer) &&
                    SSL_accept(server.get()) == 1;
      });
      for (int pass = 0; pass < 20 && !owner.established && owner.failures == 0; ++pass)
      {
         runPass(connection, 200);
      }
      serverSide.join();
      ASSERT_TRUE(accepted);
      ASSERT_TRUE(owner.established);
      captured = BIO_new(BIO_s_mem());
      SSL_set0_wbio(server.get(), captured);
   }

   // The TLS records of one server write.
   std::string records(const std::string& plain)
   {
      EXPECT_EQ(static_cast<int>(plain.size()), SSL_write(server.get(), plain.data(), static_cast<int>(plain.size())));
      char* bytes = nullptr;
      const long size = BIO_get_mem_data(captured, &bytes);
      const std::string result(bytes, static_cast<std::size_t>(size > 0 ? size : 0));
      (void)BIO_reset(captured);
      return result;
   }

   void deliver(const std::string& bytes)
   {
      ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(pair.server, bytes.data(), bytes.size(), 0));
   }

   static std::string frameOf(const std::string& payload)
   {
      resip::Data frame;
      EXPECT_TRUE(ovt::TunnelFrame::encode(payload.data(), static_cast<std::uint32_t>(payload.size()), frame));
      return std::string(frame.data(), frame.size());
   }

   std::string received()
   {
      const ovt::PacketRing& received = connection.receiveQueue();
      return received.empty() ? std::string() : std::string(received.front().data(), received.front().size());
   }

   tunneltest::LogCapture capture{resip::Log::Debug};
   SocketPair pair;
   std::unique_ptr<SSL_CTX, SslContextFree> serverContext;
   std::unique_ptr<SSL, SslFree> server;
   BIO* captured = nullptr;  // owned by the server's SSL object
   QuietOwner owner;
   ovt::TunnelConnection connection{owner};
};

const std::string invite = "Sip0INVITE sip:100@pbx SIP/2.0\r\n\r\n";

TEST_F(SecureTunnelRecords, HalfARecordWaitsInSelectAndTheRestCompletesTheFrame)
{
   const std::string record = records(frameOf(invite));
   const std::size_t half = record.size() / 2;
   deliver(record.substr(0, half));
   runPass(connection, 1000);  // takes in the first half; nothing can be decrypted yet
   EXPECT_EQ(1000u, runPass(connection, 1000)) << "a partial record must not ask for a zero timeout";
   EXPECT_TRUE(connection.receiveQueue().empty());

   deliver(record.substr(half));
   for (int pass = 0; pass < 5 && connection.receiveQueue().empty(); ++pass)
   {
      runPass(connection, 200);
   }
   ASSERT_EQ(1, connection.receiveQueue().size());
   EXPECT_EQ(invite, received());
   EXPECT_EQ(0, owner.failures);
}

TEST_F(SecureTunnelRecords, AFrameOverTwoRecordsIsFinishedBeforeTheFrameLoopStarts)
{
   const std::string frame = frameOf(invite);
   const std::string first = records(frame.substr(0, 10));
   const std::string second = records(frame.substr(10));

   deliver(first);
   runPass(connection, 200);
   EXPECT_TRUE(connection.receiveQueue().empty());
   EXPECT_EQ(1u, capture.occurrences("TLS(state=3) reading, qsize=0")) << capture.text();

   deliver(second);
   runPass(connection, 200);
   ASSERT_EQ(1, connection.receiveQueue().size());
   EXPECT_EQ(invite, received());
   // The pass that finished the frame reached its frame loop only afterwards, with the frame queued.
   EXPECT_EQ(1u, capture.occurrences("TLS(state=3) reading, qsize=0")) << capture.text();
   EXPECT_EQ(1u, capture.occurrences("TLS(state=3) reading, qsize=1")) << capture.text();
   EXPECT_EQ(0, owner.failures);
}

}  // namespace
}  // namespace tunneltls
