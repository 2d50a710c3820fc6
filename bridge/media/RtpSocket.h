// One RTP socket toward the phones: an even local port and the mapping table of the media connections
// it carries, keyed by the phone's IPv4 address. The RTP thread reads what a ready socket holds and
// matches each datagram to its connection by source address, for the media relay to pack into its
// "RTP0" packet; the run-loop thread sends the tunnel's media to the phones through it. The table and
// the matching belong to the relay's lock; reading and sending need none.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "bridge/media/PackedAddress.h"
#include "platform/Winsock.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/LogThrottle.h"

namespace ovt
{

class MediaRelay;
class RtpMediumConnection;

class RtpSocket
{
 public:
   RtpSocket() = default;
   // Moves keep the socket open in the new element; the bridge never moves a socket with mappings.
   RtpSocket(RtpSocket&& other) noexcept;
   RtpSocket& operator=(RtpSocket&& other) noexcept;
   RtpSocket(const RtpSocket&) = delete;
   RtpSocket& operator=(const RtpSocket&) = delete;
   ~RtpSocket();

   // Binds a new socket to 0.0.0.0 and the port (host order, 0: the system's choice); false (logged)
   // when that fails. A failed bind leaves the socket open until the next init or close; a socket the
   // system would not create leaves it closed with the reason in createError.
   bool init(MediaRelay& owner, std::uint16_t port);
   void close();

   void addMapping(const std::shared_ptr<RtpMediumConnection>& connection);
   void removeMapping(const std::shared_ptr<RtpMediumConnection>& connection);
   // A socket reads at most this many datagrams per pass, so one busy phone cannot hold up the others.
   static constexpr unsigned ReadsPerPass = 32;
   struct ReceiveBatch;
   // The datagrams waiting in the socket, up to the batch's size, in arrival order (a failed read is
   // logged here); never waits.
   int readBatch(ReceiveBatch& batch);
   // The connection that takes a received datagram of `length` bytes (its whole length) from
   // `source`, or null when it is refused or unregistered (logged); learns `actualPort` on the way.
   // The relay's lock is held.
   const RtpMediumConnection* acceptDatagram(std::size_t length, const sockaddr_in& source);
   // Sends one datagram to a phone; a failure is logged and loses only this datagram.
   void sendTo(const resip::Data& datagram, const sockaddr_in& destination);
   void sendTo(const char* datagram, std::size_t length, const sockaddr_in& destination);
   struct OutgoingDatagram
   {
      const char* data;
      std::size_t length;
      sockaddr_in destination;
   };
   // Sends the datagrams in order, several per system call; as sendTo, a failure is logged and loses
   // only the datagram it met.
   void sendAll(const OutgoingDatagram* datagrams, std::size_t count);
   // The local address by which the destination (dotted IPv4 text) reaches this machine.
   resip::Data localAddressFor(const resip::Data& destination) const;

   bool isOpen() const { return sock != INVALID_SOCKET; }

   // The receive buffer each socket asks for: a burst of some 50 ms at 20,000 datagrams/s.
   static constexpr int ReceiveBufferBytes = 1 << 20;
   // The bound port in host order.
   std::uint16_t port() const;

   SOCKET getSock() const { return sock; }
   int getCreateError() const { return createError; }
   // The mapping table; it changes only through addMapping and removeMapping, under the relay's lock.
   const std::multimap<std::uint32_t, std::shared_ptr<RtpMediumConnection>, IpKeyLess>& getMappings() const
   {
      return mappings;
   }

 private:
   friend struct RtpSocketTestAccess;

   void noteMappingsChanged();
   // Asks for ReceiveBufferBytes; a smaller buffer that the system allows is logged.
   void sizeReceiveBuffer();
   // Logs a failed read, unless it would only have blocked.
   void reportReadError(int code);
   // "{RS:5004}": how log lines name the socket.
   resip::Data tag() const;
   // The connection that takes a datagram from this source, or null; learns `actualPort` on the way.
   RtpMediumConnection* matchSource(const sockaddr_in& source);
   void reportUnregistered(const sockaddr_in& source, std::size_t byteCount);
   void dumpMappings(const sockaddr_in& source) const;
   void logMapping(const RtpMediumConnection& connection, const char* change) const;
   void logSent(std::size_t sent, std::size_t length, const sockaddr_in& destination) const;

   SOCKET sock = INVALID_SOCKET;
   // The system's error when the last init could not create a socket; 0 otherwise.
   int createError = 0;
   sockaddr_in boundAddress{};
   // Several entries per key, in insertion order; keys ordered as little-endian 32-bit numbers.
   std::multimap<std::uint32_t, std::shared_ptr<RtpMediumConnection>, IpKeyLess> mappings;
   MediaRelay* relay = nullptr;
   std::int32_t dumpCountdown = 0;
   // Lines any LAN host can trigger with each datagram: the first (of each unregistered sender),
   // then a count every 10 s. Only the RTP thread reads the socket.
   struct LogLimits
   {
      resip::LogThrottle unregistered;
      resip::LogThrottle oversized;
      resip::LogThrottle failedReads;
   } logLimits;
};

// The datagrams of one read: each in a buffer of ReceiveBufferSize bytes (a longer one counts as a
// failed read). One per thread that reads, made once: a pass allocates nothing.
struct RtpSocket::ReceiveBatch
{
   static constexpr std::size_t ReceiveBufferSize = 2048;

   ReceiveBatch();

   mmsghdr messages[ReadsPerPass];
   iovec vectors[ReadsPerPass];
   sockaddr_in sources[ReadsPerPass];
   char buffers[ReadsPerPass][ReceiveBufferSize];
};

}  // namespace ovt
