// Pushes "RTP0"-sized (200 bytes) and "Sip0"-sized (1 kB) packets through a TunnelTcp to a loopback
// sink that reads as fast as it can, and the same frames through a plain send loop on one socket,
// and prints packets/s and bytes/s of both.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "resip/rutil/Socket.h"
#include "support/LoopbackListener.h"
#include "tunnel/framing/TunnelFrame.h"
#include "tunnel/link/TunnelTcp.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Accepts one connection on 127.0.0.1 and reads until the peer closes or `expected` bytes came.
class Sink
{
 public:
   // `port` goes to listenOnLoopback and the connecting side reads it afterwards. A failed listen
   // ends the whole benchmark, since nothing could be measured.
   Sink()
   {
      listener = tunneltest::listenOnLoopback(port);
      if (listener < 0)
      {
         std::perror("sink");
         std::exit(1);
      }
   }
   // Joining a still-running reader here keeps std::thread's destructor from calling
   // std::terminate.
   ~Sink()
   {
      if (reader.joinable())
      {
         reader.join();
      }
      ::close(listener);
   }

   void start(std::uint64_t expectedBytes)
   {
      // The reader accepts exactly one connection. The static 1 MiB buffer is shared by every
      // Sink's reader, and main runs one Sink at a time.
      reader = std::thread([this, expectedBytes] {
         const int connection = ::accept(listener, nullptr, nullptr);
         static char buffer[1 << 20];
         // Bounded by the byte count or the peer's close.
         while (received < expectedBytes)
         {
            const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0)
            {
               // recv gives 0 when the peer closes and a negative value on error. Either ends the
               // loop, so `received` may stay below the expected count.
               break;
            }
            received += static_cast<std::uint64_t>(got);
         }
         // Taken after the last byte arrives, so the reported time covers delivery, not just
         // sending.
         finished = Clock::now();
         ::close(connection);
      });
   }
   // Only valid after start; joining a thread that was never started throws std::system_error.
   void join() { reader.join(); }

   std::uint16_t port = 0;
   // Atomic because the reader thread writes it and the main thread reads it.
   std::atomic<std::uint64_t> received{0};
   Clock::time_point finished;

 private:
   int listener = -1;
   std::thread reader;
};

// Connection and disconnection become flags that the benchmark loops poll. Incoming packets are
// ignored.
class QuietBridge : public ovt::ITunnelTcpNotify
{
 public:
   void onTunnelConnected() override { connected = true; }
   void onTunnelDisconnected() override { failed = true; }
   void onTunnelPacket(resip::Data&) override {}
   bool connected = false;
   bool failed = false;
};

// The tag plus size − 4 filler bytes, so a four-character tag gives exactly `size` bytes. For
// example, "RTP0" with 200 gives 4 + 196 = 200.
resip::Data packetOf(const char* tag, std::size_t size) { return resip::Data(std::string(tag) + std::string(size - 4, 'p')); }

// Taking the smaller of the tunnel's timeout and capMs makes each loop recheck its flags and the
// queue at least every capMs.
void pass(ovt::TunnelTcp& tunnel, unsigned capMs)
{
   ovt::TimedFdSet fds;
   tunnel.buildFdSet(fds);
   fds.selectResult = fds.fdSet.selectMilliSeconds(std::min(fds.timeoutMs, capMs));
   tunnel.process(fds);
}

void report(const char* what, std::uint64_t packets, std::uint64_t bytes, Clock::duration elapsed)
{
   const double seconds = std::chrono::duration<double>(elapsed).count();
   std::printf("%-28s %10.0f packets/s %10.1f MB/s  (%llu packets, %llu bytes, %.3f s)\n", what, packets / seconds,
               bytes / seconds / 1e6, static_cast<unsigned long long>(packets), static_cast<unsigned long long>(bytes),
               seconds);
}

void throughTunnel(const char* what, const resip::Data& packet, std::uint64_t count)
{
   Sink sink;
   // Each packet reaches the sink with a frame header in front, so the sink expects count ×
   // (payload + HeaderSize) bytes.
   const std::uint64_t frameBytes = packet.size() + ovt::TunnelFrame::HeaderSize;
   sink.start(count * frameBytes);
   QuietBridge bridge;
   ovt::TunnelTcp tunnel(bridge, resip::Tuple("127.0.0.1", 0, resip::V4, resip::TCP),
                         resip::Tuple("127.0.0.1", sink.port, resip::V4, resip::TCP), 1, 0, resip::Data("Bench"));
   tunnel.init();
   tunnel.connect();
   // At most 1000 passes of up to 10 ms each, about 10 s, before giving up.
   for (int i = 0; i < 1000 && !bridge.connected && !bridge.failed; ++i)
   {
      pass(tunnel, 10);
   }
   if (!bridge.connected)
   {
      std::fprintf(stderr, "%s: tunnel did not connect\n", what);
      std::exit(1);
   }

   // Timing starts after the connection is up, so the connect time is not counted.
   const Clock::time_point start = Clock::now();
   std::uint64_t sent = 0;
   // Other tags than "Sip0" are dropped on a full queue, so the loop lets the queue drain first.
   while (sent < count && !bridge.failed)
   {
      // When the queue is full, a pass lets it drain and the same packet is retried without being
      // counted.
      if (tunnel.getConnection().sendQueue().full())
      {
         pass(tunnel, 10);
         continue;
      }
      tunnel.send(packet);
      ++sent;
   }
   // After the last send, passes flush what is still queued; sink.join then waits for those bytes
   // or the peer's close.
   for (int i = 0; i < 100000 && !tunnel.getConnection().sendQueue().empty() && !bridge.failed; ++i)
   {
      pass(tunnel, 10);
   }
   sink.join();
   // Keep-alives may add a few bytes beyond the packets' frames.
   report(what, sent, sink.received.load(), sink.finished - start);
}

void throughPlainSocket(const char* what, const resip::Data& packet, std::uint64_t count)
{
   Sink sink;
   resip::Data frame;
   // The frame is encoded once and its bytes are sent each time, so this loop pays no framing cost
   // per packet.
   ovt::TunnelFrame::encode(packet.data(), static_cast<std::uint32_t>(packet.size()), frame);
   sink.start(count * frame.size());
   const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   address.sin_port = htons(static_cast<std::uint16_t>(sink.port));
   if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
   {
      std::perror("plain connect");
      std::exit(1);
   }
   const int on = 1;
   ::setsockopt(socket, IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, sizeof(on));
   const Clock::time_point start = Clock::now();
   for (std::uint64_t i = 0; i < count; ++i)
   {
      // A short or failed send stops the loop. The report that follows still uses `count`.
      if (::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
      {
         std::perror("plain send");
         break;
      }
   }
   sink.join();
   ::close(socket);
   report(what, count, sink.received.load(), sink.finished - start);
}

}  // namespace

int main(int argc, char** argv)
{
   // The count comes from the first argument, with 200000 as default. strtoull gives 0 for
   // non-numeric text, in which case each run sends nothing.
   const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
   const resip::Data media = packetOf("RTP0", 200);
   const resip::Data sip = packetOf("Sip0", 1024);
   // Each packet size is measured through the tunnel and then through the plain socket, each run
   // with a fresh sink and port.
   throughTunnel("TunnelTcp RTP0 200 B", media, count);
   throughPlainSocket("plain send RTP0 200 B", media, count);
   throughTunnel("TunnelTcp Sip0 1 kB", sip, count);
   throughPlainSocket("plain send Sip0 1 kB", sip, count);
   return 0;
}
