// An RTP socket toward the phones: binding, the mapping table, the datagrams read on the RTP thread and
// matched to their connections, and one datagram sent to a phone. The local-address probe
// is in RtpSocketLocalAddress.cpp.
#include "bridge/media/RtpSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "bridge/media/MediaRelay.h"
#include "bridge/media/PackedRtp.h"
#include "bridge/media/RtpMediumConnection.h"
#include "resip/rutil/Socket.h"
#include "resip/stack/Transport.h"
#include "service/ExceptionGuard.h"
#include "service/HexDump.h"
#include "service/Logging.h"

namespace ovt
{
namespace
{
// A send that would block is tried again at once this many times, then counts as failed: an RTP
// datagram is worth nothing a few milliseconds late, and the run-loop thread must not stall on it.
constexpr int SendRetriesOnWouldBlock = 3;
// Datagrams handed to the system in one call when the tunnel's packet brings several for one socket.
constexpr std::size_t SendBatchSize = 16;
// Unregistered datagrams let pass (with DEBUG on) between two dumps of the mapping table.
constexpr std::int32_t DatagramsBetweenDumps = 100;

bool isDebugLogging() { return resip::Log::isLogging(resip::Log::Debug, tunlSubsystem()); }
}  // namespace

RtpSocket::RtpSocket(RtpSocket&& other) noexcept
   : sock(std::exchange(other.sock, INVALID_SOCKET)),
     createError(other.createError),
     boundAddress(other.boundAddress),
     mappings(std::move(other.mappings)),
     relay(other.relay),
     dumpCountdown(other.dumpCountdown),
     logLimits(std::move(other.logLimits))
{
}

RtpSocket& RtpSocket::operator=(RtpSocket&& other) noexcept
{
   if (this != &other)
   {
      close();
      sock = std::exchange(other.sock, INVALID_SOCKET);
      createError = other.createError;
      boundAddress = other.boundAddress;
      mappings = std::move(other.mappings);
      relay = other.relay;
      dumpCountdown = other.dumpCountdown;
      logLimits = std::move(other.logLimits);
   }
   return *this;
}

RtpSocket::~RtpSocket() { close(); }

bool RtpSocket::init(MediaRelay& owner, std::uint16_t port)
{
   relay = &owner;
   close();
   boundAddress = sockaddr_in{};
   createError = 0;
   return runGuarded("in RtpSocket::init", [this, port] {
      sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      if (sock == INVALID_SOCKET)
      {
         // Not a port taken: no port would do (out of descriptors, most likely); the caller stops.
         createError = errno;
         OVT_LOG(LogLevel::Err, "Can not create RTP socket: " << std::strerror(createError));
         return false;
      }
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      socklen_t length = sizeof(boundAddress);
      if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
          ::getsockname(sock, reinterpret_cast<sockaddr*>(&boundAddress), &length) != 0)
      {
         const int code = WSAGetLastError();
         OVT_LOG(LogLevel::Err, "Can not bind RTP socket to " << "0.0.0.0" << ":" << port << "; error " << code);
         boundAddress = sockaddr_in{};
         return false;
      }
      OVT_LOG(LogLevel::Notice,
              "RTP socket " << static_cast<unsigned>(sock) << " is bound to " << addressText(boundAddress));
      sizeReceiveBuffer();
      return true;
   });
}

void RtpSocket::sizeReceiveBuffer()
{
   int size = ReceiveBufferBytes;
   ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
   socklen_t length = sizeof(size);
   // The system may cap the request (net.core.rmem_max); what it granted is what holds a burst.
   if (::getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 && size < ReceiveBufferBytes)
   {
      OVT_LOG(LogLevel::Warning, "RTP socket receive buffer is capped at " << size << " bytes, asked for "
                                                                           << ReceiveBufferBytes);
   }
}

void RtpSocket::close()
{
   if (isOpen())
   {
      resip::closeSocket(sock);
      sock = INVALID_SOCKET;
   }
}

std::uint16_t RtpSocket::port() const { return ntohs(boundAddress.sin_port); }

resip::Data RtpSocket::tag() const { return "{RS:" + resip::Data(static_cast<unsigned>(port())) + "}"; }

void RtpSocket::logMapping(const RtpMediumConnection& connection, const char* change) const
{
   OVT_LOG(LogLevel::Debug, "[RTPMap] " << tag() << "Media connection mapping [" << ipKeyText(connection.localIp)
                                        << " -> " << connection.text() << "] is " << change);
}

void RtpSocket::noteMappingsChanged()
{
   if (relay != nullptr)
   {
      relay->noteMappingsChanged();
   }
}

void RtpSocket::addMapping(const std::shared_ptr<RtpMediumConnection>& connection)
{
   if (!connection)
   {
      return;
   }
   // A multimap inserts after the entries of an equal key.
   mappings.emplace(connection->localIp, connection);
   noteMappingsChanged();
   logMapping(*connection, "added");
}

void RtpSocket::removeMapping(const std::shared_ptr<RtpMediumConnection>& connection)
{
   if (!connection)
   {
      return;
   }
   const auto range = mappings.equal_range(connection->localIp);
   for (auto entry = range.first; entry != range.second; ++entry)
   {
      if (entry->second == connection)
      {
         logMapping(*connection, "removed");
         mappings.erase(entry);
         noteMappingsChanged();
         return;
      }
   }
}

RtpSocket::ReceiveBatch::ReceiveBatch()
{
   for (std::size_t index = 0; index < ReadsPerPass; ++index)
   {
      vectors[index] = iovec{buffers[index], ReceiveBufferSize};
      messages[index] = mmsghdr{};
      msghdr& header = messages[index].msg_hdr;
      header.msg_name = &sources[index];
      header.msg_iov = &vectors[index];
      header.msg_iovlen = 1;
   }
}

int RtpSocket::readBatch(ReceiveBatch& batch)
{
   // A read changes only the lengths and the flags.
   for (mmsghdr& message : batch.messages)
   {
      message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
      message.msg_len = 0;
   }
   // With MSG_TRUNC each length is the datagram's whole length, so a datagram that did not fit (and
   // was cut) is seen and refused rather than relayed in part. The socket stays blocking for the
   // others; this read never waits.
   const int count = ::recvmmsg(sock, batch.messages, ReadsPerPass, MSG_DONTWAIT | MSG_TRUNC, nullptr);
   if (count < 0)
   {
      reportReadError(WSAGetLastError());
      return 0;
   }
   return count;
}

void RtpSocket::reportReadError(int code)
{
   if (isWouldBlock(code))
   {
      return;
   }
   if (const resip::LogThrottle::Admission admission = logLimits.failedReads.admit())
   {
      OVT_LOG(LogLevel::Err, "Error reading from RTP socket " << static_cast<unsigned>(sock) << ", " << tag()
                                                              << ": error " << code << admission);
      resip::Transport::error(code);
   }
}

const RtpMediumConnection* RtpSocket::acceptDatagram(std::size_t length, const sockaddr_in& source)
{
   if (length == 0)
   {
      return nullptr;
   }
   if (length > ReceiveBatch::ReceiveBufferSize)
   {
      reportReadError(EMSGSIZE);
      return nullptr;
   }
   if (length > PackedRtpMaxDatagram)
   {
      if (const resip::LogThrottle::Admission admission = logLimits.oversized.admit())
      {
         OVT_LOG(LogLevel::Warning, "RTP socket at " << addressText(boundAddress) << " has received " << length
                                                     << " bytes from " << addressText(source)
                                                     << ", more than a packed RTP block can carry; dropped"
                                                     << admission);
      }
      return nullptr;
   }
   RtpMediumConnection* connection = matchSource(source);
   if (connection == nullptr)
   {
      reportUnregistered(source, length);
   }
   return connection;
}

RtpMediumConnection* RtpSocket::matchSource(const sockaddr_in& source)
{
   const std::uint16_t sourcePort = source.sin_port;
   RtpMediumConnection* candidate = nullptr;
   const auto range = mappings.equal_range(source.sin_addr.s_addr);
   for (auto entry = range.first; entry != range.second; ++entry)
   {
      RtpMediumConnection* connection = entry->second.get();
      if (connection == nullptr)
      {
         continue;
      }
      const std::uint16_t actualPort = connection->actualPort;
      if (connection->localPort == sourcePort)
      {
         connection->heardFromSdpPort = true;
         return connection;
      }
      if (actualPort != 0 && actualPort == sourcePort)
      {
         return connection;
      }
      if (candidate == nullptr && connection->learnsSourcePort())
      {
         candidate = connection;
      }
   }
   if (candidate != nullptr)
   {
      OVT_LOG(LogLevel::Info, "Actual RTP port for " << candidate->text() << " is set to " << ntohs(sourcePort));
      candidate->actualPort = sourcePort;
   }
   return candidate;
}

void RtpSocket::reportUnregistered(const sockaddr_in& source, std::size_t byteCount)
{
   if (const resip::LogThrottle::Admission admission =
          logLimits.unregistered.admit(resip::LogThrottle::sourceKey(source)))
   {
      OVT_LOG(LogLevel::Warning, "RTP socket at " << addressText(boundAddress) << " has received " << byteCount
                                                  << " bytes from " << addressText(source)
                                                  << " which is not registered as a source" << admission);
   }
   if (!isDebugLogging())
   {
      return;
   }
   if (dumpCountdown > 0)
   {
      --dumpCountdown;
      return;
   }
   dumpMappings(source);
   dumpCountdown = DatagramsBetweenDumps;
}

void RtpSocket::dumpMappings(const sockaddr_in& source) const
{
   const std::uint32_t sourceIp = source.sin_addr.s_addr;
   const IpKeyLess less;
   OVT_LOG(LogLevel::Debug, "Mapping for " << tag() << "; looking up for " << addressText(source));
   // The two markers enclose the entries that carry the source's address.
   bool lowerMarkWritten = false;
   bool upperMarkWritten = false;
   for (const auto& entry : mappings)
   {
      if (!lowerMarkWritten && !less(entry.first, sourceIp))
      {
         OVT_LOG(LogLevel::Debug, " >>> " << ipKeyText(sourceIp));
         lowerMarkWritten = true;
      }
      if (!upperMarkWritten && less(sourceIp, entry.first))
      {
         OVT_LOG(LogLevel::Debug, " <<< ");
         upperMarkWritten = true;
      }
      if (entry.second)
      {
         OVT_LOG(LogLevel::Debug, "  # " << ipKeyText(entry.first) << " ==> " << entry.second->text());
      }
      else
      {
         OVT_LOG(LogLevel::Debug, "  # " << ipKeyText(entry.first) << " ==> INVALID!");
      }
   }
}

void RtpSocket::logSent(std::size_t sent, std::size_t length, const sockaddr_in& destination) const
{
   OVT_LOG(LogLevel::Debug,
           "Local RTP sent " << sent << " bytes (of " << length << " bytes) to " << addressText(destination));
}

void RtpSocket::sendAll(const OutgoingDatagram* datagrams, std::size_t count)
{
   mmsghdr messages[SendBatchSize];
   iovec vectors[SendBatchSize];
   std::size_t done = 0;
   while (done < count)
   {
      const std::size_t batch = std::min(count - done, SendBatchSize);
      for (std::size_t index = 0; index < batch; ++index)
      {
         const OutgoingDatagram& datagram = datagrams[done + index];
         vectors[index] = iovec{const_cast<char*>(datagram.data), datagram.length};
         messages[index] = mmsghdr{};
         messages[index].msg_hdr.msg_name = const_cast<sockaddr_in*>(&datagram.destination);
         messages[index].msg_hdr.msg_namelen = sizeof(sockaddr_in);
         messages[index].msg_hdr.msg_iov = &vectors[index];
         messages[index].msg_hdr.msg_iovlen = 1;
      }
      const int sent = ::sendmmsg(sock, messages, static_cast<unsigned>(batch), 0);
      const std::size_t taken = sent > 0 ? static_cast<std::size_t>(sent) : 0;
      for (std::size_t index = 0; index < taken; ++index)
      {
         logSent(messages[index].msg_len, datagrams[done + index].length, datagrams[done + index].destination);
      }
      done += taken;
      if (taken < batch)
      {
         // The datagram that stopped the batch: tried again, or reported and lost, one by one.
         const OutgoingDatagram& stopped = datagrams[done++];
         sendTo(stopped.data, stopped.length, stopped.destination);
      }
   }
}

void RtpSocket::sendTo(const resip::Data& datagram, const sockaddr_in& destination)
{
   sendTo(datagram.data(), datagram.size(), destination);
}

void RtpSocket::sendTo(const char* datagram, std::size_t length, const sockaddr_in& destination)
{
   int code = 0;
   for (int attempt = 0; attempt <= SendRetriesOnWouldBlock; ++attempt)
   {
      const ssize_t sent =
         ::sendto(sock, datagram, length, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
      if (sent >= 0)
      {
         logSent(static_cast<std::size_t>(sent), length, destination);
         return;
      }
      // The call's own error is in errno here; a pending error of the socket, where the system keeps
      // one, is taken (and cleared) in preference.
      const int callError = WSAGetLastError();
      const int pendingError = resip::getSocketError(sock);
      code = pendingError != 0 ? pendingError : callError;
      if (!isWouldBlock(code) && code != WSAEINPROGRESS)
      {
         break;
      }
   }
   OVT_LOG(LogLevel::Err, "RTP socket error (" << code << ") while sending packet to " << addressText(destination));
   OVT_LOG(LogLevel::Err, "Dump:\r\n--------\r\n" << hexDump(datagram, static_cast<std::int32_t>(length)));
}

}  // namespace ovt
