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

#include "support/TestTunnelServer.h"
#include "tunnel/ISecurityNotify.h"
#include "tunnel/TlsChannel.h"
#include "tunnel/TunnelConnection.h"
#include "tunnel/TunnelFrame.h"

namespace tunneltls
{
namespace
{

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

TEST(SecureTunnelPartialRecord, HalfARecordWaitsInSelectAndTheRestCompletesTheFrame)
{
   SocketPair pair;
   ASSERT_GE(pair.server, 0);

   std::unique_ptr<SSL_CTX, SslContextFree> serverContext(SSL_CTX_new(TLS_server_method()));
   ASSERT_TRUE(serverContext);
   SSL_CTX_set_security_level(serverContext.get(), 0);
   SSL_CTX_set_min_proto_version(serverContext.get(), TLS1_VERSION);
   SSL_CTX_set_max_proto_version(serverContext.get(), TLS1_VERSION);
   const std::string certificate = tunneltest::serverCredential("server.pem");
   const std::string key = tunneltest::serverCredential("server.key");
   ASSERT_EQ(1, SSL_CTX_use_certificate_chain_file(serverContext.get(), certificate.c_str()));
   ASSERT_EQ(1, SSL_CTX_use_PrivateKey_file(serverContext.get(), key.c_str(), SSL_FILETYPE_PEM));
   std::unique_ptr<SSL, SslFree> server(SSL_new(serverContext.get()));
   SSL_set_fd(server.get(), pair.server);

   QuietOwner owner;
   ovt::TunnelConnection connection(owner);
   connection.setSocket(pair.client);
   connection.tcpState = ovt::TcpState::Connected;
   ASSERT_TRUE(connection.startSecure(1, "", ""));

   // The server takes the offer and answers it in plain, then accepts TLS; the client's handshake
   // runs inside the pass that reads the answer.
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

   // One frame as one record, captured instead of sent so that it can be cut in two.
   BIO* const captured = BIO_new(BIO_s_mem());
   SSL_set0_wbio(server.get(), captured);
   resip::Data frame;
   const std::string payload = "Sip0INVITE sip:100@pbx SIP/2.0\r\n\r\n";
   ASSERT_TRUE(ovt::TunnelFrame::encode(payload.data(), static_cast<std::uint32_t>(payload.size()), frame));
   ASSERT_EQ(static_cast<int>(frame.size()), SSL_write(server.get(), frame.data(), static_cast<int>(frame.size())));
   char* recordBytes = nullptr;
   const long recordSize = BIO_get_mem_data(captured, &recordBytes);
   ASSERT_GT(recordSize, 10);
   const std::string record(recordBytes, static_cast<std::size_t>(recordSize));

   const std::size_t half = record.size() / 2;
   ASSERT_EQ(static_cast<ssize_t>(half), ::send(pair.server, record.data(), half, 0));
   runPass(connection, 1000);  // takes in the first half; nothing can be decrypted yet
   EXPECT_EQ(1000u, runPass(connection, 1000)) << "a partial record must not ask for a zero timeout";
   EXPECT_TRUE(connection.recvQ.empty());

   ASSERT_EQ(static_cast<ssize_t>(record.size() - half),
             ::send(pair.server, record.data() + half, record.size() - half, 0));
   for (int pass = 0; pass < 5 && connection.recvQ.empty(); ++pass)
   {
      runPass(connection, 200);
   }
   ASSERT_EQ(1, connection.recvQ.size());
   EXPECT_EQ(payload, std::string(connection.recvQ.front().data(), connection.recvQ.front().size()));
   EXPECT_EQ(0, owner.failures);
}

}  // namespace
}  // namespace tunneltls
