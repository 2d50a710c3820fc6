// The tunnel's UDP side channel for media. The tunnel server opens it by sending an "APDU" token
// over TCP; the tunnel sends that token as a datagram from a socket bound to the TCP socket's own
// address and connected to the server, and once the server echoes the same bytes the channel is
// acknowledged: "RTP0" packets then leave as bare datagrams, and the token is repeated every 30
// tunnel seconds as a re-check. Datagrams from the server that are not tokens reach the owner like
// packets read over TCP. Nothing here ever fails the TCP link. A token send that fails (a firewall
// refusing it, a token too long for a datagram) is tried again at most once a second, and its line,
// like those of failed reads and wrong echoes, is written once and then counted every 10 s.
#include "tunnel/link/TunnelTcp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/Winsock.h"
#include "resip/rutil/BaseException.h"
#include "resip/rutil/DnsUtil.h"
#include "resip/rutil/Socket.h"
#include "resip/stack/Transport.h"
#include "service/Logging.h"
#include "tunnel/framing/PacketTag.h"
#include "tunnel/framing/TunnelTime.h"

namespace ovt
{

namespace
{
// More than the receive buffer can have queued: since the connect the system admits only the
// server's datagrams, so the stale ones are a fixed heap.
const int MaxStaleDatagrams = 4096;

// The token as its log lines show it: the bytes after the tag, up to a zero byte or the token's end.
std::string tokenText(const resip::Data& token)
{
   if (token.size() <= PacketTagSize)
   {
      return std::string();
   }
   const char* text = token.data() + PacketTagSize;
   const std::size_t length = token.size() - PacketTagSize;
   const void* zero = std::memchr(text, '\0', length);
   return std::string(text, zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : length);
}

bool hasPeer(resip::Socket socket)
{
   sockaddr_in peer{};
   socklen_t length = sizeof(peer);
   return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}
}  // namespace

void TunnelTcp::createUdpListener()
{
   closeUdpSocket();
   try
   {
      udpSocket = resip::InternalTransport::socket(resip::UDP, resip::V4);
   }
   catch (const resip::BaseException&)
   {
      OVT_LOG(LogLevel::Err, "Failed to create UDP listener");
   }
   if (udpSocket != INVALID_SOCKET && !bindUdpListener(udpSocket))
   {
      closeUdpSocket();
   }
   if (udpSocket != INVALID_SOCKET)
   {
      (void)resip::makeSocketNonBlocking(udpSocket);
      sockaddr_in bound{};
      socklen_t length = sizeof(bound);
      (void)::getsockname(udpSocket, reinterpret_cast<sockaddr*>(&bound), &length);
      OVT_LOG(LogLevel::Notice, "UDP listener is bound to " << resip::DnsUtil::inet_ntop(bound.sin_addr) << ":"
                                                           << ntohs(bound.sin_port));
   }
   udpState = UdpChannelState::Bound;
}

bool TunnelTcp::bindUdpListener(resip::Socket socket)
{
   const int on = 1;
   if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0)
   {
      if (::bind(socket, &localAddress.getSockaddr(), localAddress.length()) == 0)
      {
         return true;
      }
      OVT_LOG(LogLevel::Err, "Failed to bind UDP listener to " << localAddress);
      return false;
   }
   OVT_LOG(LogLevel::Err, "Failed to set UDP listener to reuse address");
   sockaddr_in any{};
   any.sin_family = AF_INET;
   if (::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) == 0)
   {
      return true;
   }
   OVT_LOG(LogLevel::Err, "Failed to bind UDP listener to any ip:port");
   return false;
}

void TunnelTcp::startUdpChannel(resip::Data& token)
{
   if (udpSocket == INVALID_SOCKET)
   {
      udpState = UdpChannelState::Closed;
      return;
   }
   udpToken = std::move(token);
   token.clear();
   udpState = UdpChannelState::Bound;
   // A socket connected before admits only the server; one that was not may hold anyone's datagrams.
   const bool wasTargeted = hasPeer(udpSocket);
   if (::connect(udpSocket, &remoteAddress.getSockaddr(), remoteAddress.length()) != 0)
   {
      OVT_LOG(LogLevel::Err, "Failed to set destination for UDP channel to " << remoteAddress);
      return;
   }
   if (!wasTargeted)
   {
      discardDatagramsQueuedBeforeTargeting();
   }
   udpState = UdpChannelState::Targeted;
   // The server asked for this token: it goes out at once, whatever an earlier one met.
   if (sendUdpToken("Sent UDP channel authentication ", TunnelTime::nowMs()))
   {
      udpState = UdpChannelState::AuthSent;
   }
}

void TunnelTcp::discardDatagramsQueuedBeforeTargeting()
{
   // The listener is bound from init on, so anyone could send to it; what came before the connect
   // would otherwise be read as the server's own packets.
   char scrap[1];
   int discarded = 0;
   for (int turn = 0; turn < MaxStaleDatagrams; ++turn)
   {
      if (::recv(udpSocket, scrap, sizeof(scrap), MSG_DONTWAIT | MSG_TRUNC) >= 0)
      {
         ++discarded;
      }
      else if (isWouldBlock(errno))
      {
         break;
      }
   }
   if (discarded > 0)
   {
      OVT_LOG(LogLevel::Warning, "Discarded " << discarded
                                              << " datagram(s) that reached the UDP channel before it was set to "
                                              << remoteAddress);
   }
}

bool TunnelTcp::sendUdpToken(const char* what, std::uint64_t nowMs)
{
   if (!send_udp(udpToken.data(), static_cast<std::uint32_t>(udpToken.size())))
   {
      udpSendRetryAtMs = nowMs + UdpSendRetryMs;
      return false;
   }
   udpSendRetryAtMs = 0;
   lastAuthSent = TunnelTime::tunnelSeconds(nowMs);
   OVT_LOG(LogLevel::Notice, what << tokenText(udpToken) << " to " << remoteAddress);
   return true;
}

bool TunnelTcp::send_udp(const char* bytes, std::uint32_t length)
{
   currentOperation = "TunnelTcp::send_udp";
   if (::send(udpSocket, bytes, length, MSG_NOSIGNAL) >= 0)
   {
      return true;
   }
   const int code = WSAGetLastError();
   if (const resip::LogThrottle::Admission admission = udpLogLimits.sendFailures.admit())
   {
      OVT_LOG(LogLevel::Warning, "Sending data (" << length << " bytes) to UDP channel has failed with error code "
                                                  << code << "! " << std::strerror(code) << admission);
      logSendDump(bytes, length);
   }
   return false;
}

bool TunnelTcp::recv_udp(resip::Data& datagram)
{
   if (udpSocket == INVALID_SOCKET)
   {
      return false;
   }
   datagram.resize(UdpReadLimit);
   // MSG_TRUNC: the result is the datagram's full length, so a longer one is seen, not cut.
   const ssize_t received = ::recv(udpSocket, &datagram[0], UdpReadLimit, MSG_TRUNC);
   if (received <= 0 || received > static_cast<ssize_t>(UdpReadLimit))
   {
      datagram.clear();
      if (const resip::LogThrottle::Admission admission = udpLogLimits.readFailures.admit())
      {
         OVT_LOG(LogLevel::Err, "Failed to read from UDP channel" << admission);
      }
      return false;
   }
   datagram.resize(static_cast<std::size_t>(received));
   OVT_LOG(LogLevel::Stack, "Received " << received << " bytes long packet from UDP channel");
   return true;
}

bool TunnelTcp::udpRecheckDue(std::uint32_t nowSeconds) const
{
   // Only an acknowledged channel is re-checked; before that the token goes out once per "APDU".
   return lastAck != 0 && nowSeconds - static_cast<std::uint32_t>(lastAuthSent) >= UdpRecheckIntervalSeconds;
}

bool TunnelTcp::udpSendPending(std::uint64_t nowMs) const
{
   return udpState == UdpChannelState::Targeted ||
          (udpState >= UdpChannelState::AuthSent && udpRecheckDue(TunnelTime::tunnelSeconds(nowMs)));
}

void TunnelTcp::addUdpChannel(TimedFdSet& fds, std::uint64_t nowMs) const
{
   if (udpSocket == INVALID_SOCKET || udpState <= UdpChannelState::Bound)
   {
      return;
   }
   fds.fdSet.setExcept(udpSocket);
   fds.fdSet.setRead(udpSocket);
   if (!udpSendPending(nowMs))
   {
      return;
   }
   // Only while a send is due: a writable socket would otherwise end every select at once, and a
   // send that keeps failing would be tried in every pass.
   if (!udpSendHeld(nowMs))
   {
      fds.fdSet.setWrite(udpSocket);
   }
   else
   {
      fds.lowerTimeout(static_cast<std::uint32_t>(udpSendRetryAtMs - nowMs));
   }
}

bool TunnelTcp::udpSendHeld(std::uint64_t nowMs) const
{
   // A clock set back would otherwise hold the send until it caught up again.
   return nowMs < udpSendRetryAtMs && udpSendRetryAtMs - nowMs <= UdpSendRetryMs;
}

void TunnelTcp::processUdpChannel(TimedFdSet& fds, std::uint64_t nowMs)
{
   if (udpSocket == INVALID_SOCKET)
   {
      return;
   }
   if (fds.fdSet.hasException(udpSocket))
   {
      // An ICMP error for an earlier datagram: the read takes it off the socket, which stays the
      // channel it was (a server that is briefly unreachable must not cost the acknowledgement).
      resip::Data ignored;
      (void)recv_udp(ignored);
      return;
   }
   if (fds.fdSet.readyToWrite(udpSocket) && !udpSendHeld(nowMs))
   {
      if (udpState == UdpChannelState::Targeted)
      {
         if (sendUdpToken("Sent UDP channel authentication ", nowMs))
         {
            udpState = UdpChannelState::AuthSent;
         }
      }
      else if (udpSendPending(nowMs))
      {
         (void)sendUdpToken("Sent UDP channel re-check request ", nowMs);
      }
   }
   const std::uint32_t nowSeconds = TunnelTime::tunnelSeconds(nowMs);
   if (fds.fdSet.readyToRead(udpSocket))
   {
      resip::Data datagram;
      if (recv_udp(datagram))
      {
         onUdpDatagram(datagram, nowSeconds);
      }
   }
}

void TunnelTcp::onUdpDatagram(resip::Data& datagram, std::uint32_t nowSeconds)
{
   if (!hasTag(datagram, "APDU"))
   {
      OVT_LOG(LogLevel::Stack, "UDP channel got a packet: " << datagram.substr(0, PacketTagSize));
      notifyOwner.onTunnelPacket(datagram);
      return;
   }
   if (datagram != udpToken)
   {
      if (const resip::LogThrottle::Admission admission = udpLogLimits.wrongEchoes.admit())
      {
         OVT_LOG(LogLevel::Err, "UDP channel got wrong acknowledge: " << datagram << "; expected " << udpToken
                                                                      << admission);
      }
      return;
   }
   lastAck = nowSeconds;
   udpState = UdpChannelState::Acknowledged;
   OVT_LOG(LogLevel::Notice, "UDP channel is acknowledged");
   // The server learns over TCP that its echo arrived.
   send(datagram);
}

}  // namespace ovt
