// One RTP socket toward the phones: an even local port and the mapping table of the media connections
// it carries, keyed by the phone's IPv4 address. The RTP thread reads one datagram per ready socket,
// matches it to its connection by source address and packs it into the bridge's "RTP0" packet; the
// run-loop thread sends the tunnel's media to the phones through it.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "bridge/media/PackedAddress.h"
#include "platform/Winsock.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/FdSet.h"

namespace ovt
{

class Bridge;
struct RtpMediumConnection;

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
   // when that fails, the socket then stays open until the next init or close.
   bool init(Bridge& owner, std::uint16_t port);
   void close();

   void addMapping(const std::shared_ptr<RtpMediumConnection>& connection);
   void removeMapping(const std::shared_ptr<RtpMediumConnection>& connection);
   // Reads one datagram when the socket is in the read set (RTP thread, bridge's mutex held).
   void receive(const resip::FdSet& readSet);
   // Sends one datagram to a phone; a failure is logged and loses only this datagram.
   void sendTo(const resip::Data& datagram, const sockaddr_in& destination);
   void sendTo(const char* datagram, std::size_t length, const sockaddr_in& destination);
   // The local address by which the destination (dotted IPv4 text) reaches this machine.
   resip::Data localAddressFor(const resip::Data& destination) const;

   bool isOpen() const { return sock != INVALID_SOCKET; }
   // The bound port in host order.
   std::uint16_t port() const;

   SOCKET sock = INVALID_SOCKET;
   sockaddr_in boundAddress{};
   // Several entries per key, in insertion order; keys ordered as little-endian 32-bit numbers.
   std::multimap<std::uint32_t, std::shared_ptr<RtpMediumConnection>, IpKeyLess> mappings;
   Bridge* bridge = nullptr;
   std::int32_t dumpCountdown = 0;

 private:
   // Every datagram is read into a buffer of this size; a longer one counts as a failed read.
   static constexpr std::size_t ReceiveBufferSize = 2048;

   // One datagram's length, or 0 when there is nothing to relay (a failed read is logged here).
   std::size_t readDatagram(char (&buffer)[ReceiveBufferSize], sockaddr_in& source);
   // "{RS:5004}": how log lines name the socket.
   resip::Data tag() const;
   // The connection that takes a datagram from this source, or null; learns `actualPort` on the way.
   std::shared_ptr<RtpMediumConnection> matchSource(const sockaddr_in& source);
   void reportUnregistered(const sockaddr_in& source, std::size_t byteCount);
   void dumpMappings(const sockaddr_in& source) const;
   void logMapping(const RtpMediumConnection& connection, const char* change) const;
};

}  // namespace ovt
