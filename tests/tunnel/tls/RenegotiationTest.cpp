// A server that, once TLS is up, asks for a new handshake (a HelloRequest) and then sends a "SSA0"
// inside TLS. The test tunnel server cannot write a HelloRequest, so this one is OpenSSL's own server
// on a thread of the test: plain frames until the offer, the answer, the handshake, then the two.
// The link must fail at once with its WARNING, and no pass of the run loop may wait on the peer.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/LogCapture.h"
#include "support/LoopbackListener.h"
#include "support/RecordingBridge.h"
#include "support/TestTunnelServer.h"
#include "support/TunnelRunLoop.h"
#include "tunnel/link/TunnelTcp.h"

namespace
{

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Every wait of the server's thread ends by itself.
constexpr int ServerWaitMs = 20000;

std::string frameOf(const std::string& payload)
{
   const std::uint16_t length = static_cast<std::uint16_t>(payload.size());
   const std::uint16_t complement = static_cast<std::uint16_t>(length ^ 0xffffU);
   std::string frame;
   frame += static_cast<char>(length & 0xff);
   frame += static_cast<char>(length >> 8);
   frame += static_cast<char>(complement & 0xff);
   frame += static_cast<char>(complement >> 8);
   return frame + payload;
}

bool readable(int socket)
{
   pollfd entry{socket, POLLIN, 0};
   return ::poll(&entry, 1, ServerWaitMs) == 1;
}

// Reads exactly `size` plain bytes; false when the peer went or nothing came in time.
bool readExactly(int socket, char* buffer, std::size_t size)
{
   for (std::size_t got = 0; got < size;)
   {
      if (!readable(socket))
      {
         return false;
      }
      const ssize_t read = ::recv(socket, buffer + got, size - got, 0);
      if (read <= 0)
      {
         return false;
      }
      got += static_cast<std::size_t>(read);
   }
   return true;
}

class RenegotiatingServer
{
 public:
   RenegotiatingServer()
   {
      listener = tunneltest::listenOnLoopback(listeningPort);
      if (listener < 0)
      {
         throw std::runtime_error("no listening socket on 127.0.0.1");
      }
      thread = std::thread([this] { serve(); });
   }
   ~RenegotiatingServer()
   {
      thread.join();
      ::close(listener);
   }

   std::uint16_t port() const { return listeningPort; }

   // Set once the HelloRequest and the "SSA0" have both gone out.
   std::atomic<bool> bothSent{false};
   // Why the server stopped early, for the failure message; empty when it did its part.
   std::string problem;

 private:
   void serve()
   {
      if (!readable(listener))
      {
         problem = "no client came";
         return;
      }
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0)
      {
         problem = "accept failed";
         return;
      }
      if (!awaitOffer(client))
      {
         problem = "no \"CSR0\" came";
      }
      else
      {
         secureThenRenegotiate(client);
      }
      // The client's own end of the link is what the test waits for; the server waits for it too.
      char drain[512];
      while (readable(client) && ::recv(client, drain, sizeof(drain), 0) > 0)
      {
      }
      ::close(client);
   }

   // Plain frames until the client's "CSR0", which is answered with methods 1.
   bool awaitOffer(int client)
   {
      for (int frames = 0; frames < 16; ++frames)
      {
         char header[4];
         if (!readExactly(client, header, sizeof(header)))
         {
            return false;
         }
         const std::size_t length = static_cast<unsigned char>(header[0]) |
                                    static_cast<std::size_t>(static_cast<unsigned char>(header[1])) << 8;
         std::string payload(length, '\0');
         if (!readExactly(client, payload.data(), length))
         {
            return false;
         }
         if (payload.compare(0, 4, "CSR0") == 0)
         {
            const std::string answer = frameOf(std::string("SSA0") + '\x01');
            return ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
         }
      }
      return false;
   }

   void secureThenRenegotiate(int client)
   {
      const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
      SSL_CTX_set_security_level(context.get(), 0);
      SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(context.get(), TLS1_VERSION);
      SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0");
      if (SSL_CTX_use_certificate_chain_file(context.get(), tunneltest::serverCredential("server.pem").c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(context.get(), tunneltest::serverCredential("server.key").c_str(),
                                      SSL_FILETYPE_PEM) != 1)
      {
         problem = "server credentials not loaded";
         return;
      }
      const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
      SSL_set_fd(ssl.get(), client);
      timeval limit{ServerWaitMs / 1000, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      if (SSL_accept(ssl.get()) != 1)
      {
         problem = "TLS handshake failed at the server";
         return;
      }
      // A server's renegotiation begins with the HelloRequest alone; the server goes on at once.
      if (SSL_renegotiate(ssl.get()) != 1 || SSL_do_handshake(ssl.get()) != 1)
      {
         problem = "HelloRequest not sent";
         return;
      }
      const std::string answer = frameOf(std::string("SSA0") + '\x01');
      if (SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size())) != static_cast<int>(answer.size()))
      {
         problem = "\"SSA0\" not sent inside TLS";
         return;
      }
      bothSent = true;
   }

   int listener = -1;
   std::uint16_t listeningPort = 0;
   std::thread thread;
};

TEST(TunnelRenegotiation, AnAnswerInsideTlsFailsTheLinkAtOnceAndNoPassWaitsOnThePeer)
{
   tunneltest::LogCapture log(resip::Log::Debug);
   tunneltest::RecordingBridge bridge;
   RenegotiatingServer server;
   std::unique_ptr<ovt::TunnelTcp> tunnel = std::make_unique<ovt::TunnelTcp>(
      bridge, resip::Tuple(resip::Data("0.0.0.0"), 0, resip::TCP),
      resip::Tuple(resip::Data("127.0.0.1"), server.port(), resip::TCP), 7, 0x1234, resip::Data("tls-test"));
   ASSERT_TRUE(tunnel->init());
   tunnel->connect();
   tunnel->set_security(1, {}, {});
   tunneltest::TunnelRunLoop loop(tunnel, 200, tunneltest::TunnelRunLoop::FirstCheck::AfterOnePass);

   // The first handshake blocks by design; only the passes after it are timed.
   ASSERT_TRUE(loop.runUntil([&] { return log.contains("Secure tunnel is established"); }, seconds(30)))
      << server.problem << "\n" << log.text();
   auto longestPass = Clock::duration::zero();
   const auto deadline = Clock::now() + seconds(30);
   while (bridge.disconnects == 0 && Clock::now() < deadline)
   {
      const auto start = Clock::now();
      loop.pass();
      longestPass = std::max(longestPass, Clock::now() - start);
   }

   ASSERT_EQ(bridge.disconnects, 1) << server.problem << "\n" << log.text();
   EXPECT_TRUE(server.bothSent.load()) << server.problem;
   EXPECT_TRUE(log.has("WARNING", "Secure tunnel: got SSA inside the established secure tunnel; the link is dropped"))
      << log.text();
   // A pass waits at most 200 ms for its sockets; a handshake run again would wait 3 s at a time.
   EXPECT_LT(longestPass, seconds(2)) << "a pass waited "
                                      << std::chrono::duration_cast<milliseconds>(longestPass).count() << " ms\n"
                                      << log.text();
   tunnel.reset();
}

}  // namespace
