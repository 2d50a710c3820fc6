// libFuzzer target: the byte stream a tunnel server sends, cut into packets by TunnelConnection.
// The bytes go into one end of a local stream socket pair in pieces of changing size (so that headers
// and payloads arrive split across passes), the connection reads the other end as the tunnel does on
// each pass, and what it queues is taken out after every pass, as the tunnel does. At the end the
// writing side is shut, which reads as the server's close.
//
// A plain model of the framing says what must come out: each packet in stream order ("RTP0" packets
// jump the queue, so they are compared among themselves and the rest among themselves), keep-alives
// counted, and how the stream ends (a bad header fails the link with code 22, an "SSA0" that nobody
// asked for fails the negotiation, and a zero-length frame or the close ends it as a peer close, also
// one that comes inside a header).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzLog.h"
#include "tests/support/TunnelConnectionTestAccess.h"
#include "tunnel/framing/PacketTag.h"
#include "tunnel/framing/TunnelFrame.h"
#include "tunnel/link/ISecurityNotify.h"
#include "tunnel/link/TunnelConnection.h"

namespace
{

enum class Ending
{
   None,  // nothing reported
   PeerClosed,
   BadHeader,
   SecureFailed,
   OtherError
};

struct Outcome
{
   std::vector<std::string> media;
   std::vector<std::string> others;
   std::uint32_t keepAlives = 0;
   Ending ending = Ending::None;
};

bool isMedia(const std::string& packet) { return ovt::hasTag(packet.data(), packet.size(), "RTP0"); }

Outcome model(const std::uint8_t* bytes, std::size_t size)
{
   Outcome expected;
   std::size_t at = 0;
   while (true)
   {
      // The connection reads all its socket holds, so it meets the close also inside a header.
      if (size - at < ovt::TunnelFrame::HeaderSize)
      {
         expected.ending = Ending::PeerClosed;
         return expected;
      }
      const ovt::TunnelFrame::Header header = ovt::TunnelFrame::decodeHeader(bytes + at);
      if (!header.isValid())
      {
         expected.ending = Ending::BadHeader;
         return expected;
      }
      at += ovt::TunnelFrame::HeaderSize;
      if (header.length == 0 || size - at < header.length)
      {
         expected.ending = Ending::PeerClosed;
         return expected;
      }
      const std::string packet(reinterpret_cast<const char*>(bytes + at), header.length);
      at += header.length;
      if (packet == "LAPK")
      {
         ++expected.keepAlives;
      }
      else if (ovt::hasTag(packet.data(), packet.size(), "SSA0"))
      {
         expected.ending = Ending::SecureFailed;
         return expected;
      }
      else
      {
         (isMedia(packet) ? expected.media : expected.others).push_back(packet);
      }
   }
}

// Plays the tunnel's part: records the first report and, as the tunnel does on a failure, resets the
// connection's socket (which also clears its keep-alive count, so that is taken first).
class Owner : public ovt::ISecurityNotify
{
 public:
   void onConnected(ovt::TunnelConnection&) override {}
   void onDisconnected(ovt::TunnelConnection& connection) override { end(connection, Ending::PeerClosed); }
   void onSocketError(ovt::TunnelConnection& connection, std::int32_t code, const char*, const char*) override
   {
      end(connection, code == 22 ? Ending::BadHeader : Ending::OtherError);
   }
   void onSecureEstablished(ovt::TunnelConnection&) override {}
   void onSecureFailed(ovt::TunnelConnection& connection, std::int32_t, const char*) override
   {
      end(connection, Ending::SecureFailed);
   }

   void takePackets(ovt::TunnelConnection& connection)
   {
      // Bounded by the ring's capacity.
      resip::Data packet;
      while (connection.takeReceived(packet))
      {
         const std::string text(packet.data(), packet.size());
         (isMedia(text) ? seen.media : seen.others).push_back(text);
      }
   }

   bool ended() const { return seen.ending != Ending::None; }
   Outcome seen;

 private:
   void end(ovt::TunnelConnection& connection, Ending ending)
   {
      if (ended())
      {
         std::abort();  // the link is reported lost once; nothing is read after that
      }
      seen.ending = ending;
      seen.keepAlives = connection.getKeepAlivesReceived();
      connection.setSocket(INVALID_SOCKET);
   }
};

// Piece sizes in turn: single bytes and odd splits as well as whole runs of frames.
const std::size_t PieceSizes[] = {4096, 1, 3, 200, 2, 17, 1500, 5};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzz::logEverythingToNowhere();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
   int ends[2];
   if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0)
   {
      std::abort();
   }
   Owner owner;
   {
      ovt::TunnelConnection connection(owner);
      connection.setSocket(ends[0]);
      ovt::TunnelConnectionTestAccess::setTcpState(connection, ovt::TcpState::Connected);

      std::size_t written = 0;
      if (size == 0)
      {
         ::shutdown(ends[1], SHUT_WR);
      }
      // Each turn writes at least one byte, or (once all is written) reads on: every stream ends
      // with the close, which the connection reports once it has handed out what came before.
      for (std::size_t turn = 0; !owner.ended() && turn < 2 * size + 8; ++turn)
      {
         if (written < size)
         {
            const std::size_t piece = std::min(PieceSizes[turn % std::size(PieceSizes)], size - written);
            const ssize_t sent = ::send(ends[1], bytes + written, piece, MSG_NOSIGNAL);
            written += sent > 0 ? static_cast<std::size_t>(sent) : 0;
            if (written == size)
            {
               ::shutdown(ends[1], SHUT_WR);
            }
         }
         connection.receive();
         owner.takePackets(connection);
      }
      if (!owner.ended())
      {
         owner.seen.keepAlives = connection.getKeepAlivesReceived();
      }
   }
   ::close(ends[0]);
   ::close(ends[1]);

   const Outcome expected = model(bytes, size);
   if (owner.seen.ending != expected.ending || owner.seen.keepAlives != expected.keepAlives ||
       owner.seen.media != expected.media || owner.seen.others != expected.others)
   {
      std::fprintf(stderr, "ending %d (model %d), keep-alives %u (%u), media %zu (%zu), others %zu (%zu)\n",
                   static_cast<int>(owner.seen.ending), static_cast<int>(expected.ending), owner.seen.keepAlives,
                   expected.keepAlives, owner.seen.media.size(), expected.media.size(), owner.seen.others.size(),
                   expected.others.size());
      std::abort();
   }
   return 0;
}
