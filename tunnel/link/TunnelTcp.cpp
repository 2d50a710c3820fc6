#include "tunnel/link/TunnelTcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "resip/rutil/BaseException.h"
#include "resip/rutil/Socket.h"
#include "resip/stack/Transport.h"
#include "service/ConfigRoot.h"
#include "service/HexDump.h"
#include "service/Logging.h"
#include "tunnel/dns/MachineIdentity.h"
#include "tunnel/framing/PacketTag.h"
#include "tunnel/framing/TunnelFrame.h"
#include "tunnel/framing/TunnelTime.h"
#include "tunnel/link/TunnelStatistics.h"

namespace ovt
{

std::uint32_t TunnelTcp::lastStatsPrint = 0;

namespace
{
void setSocketFlag(resip::Socket socket, int level, int option)
{
   const int on = 1;
   // Best effort: the link works without either option.
   (void)::setsockopt(socket, level, option, &on, sizeof(on));
}

// How many payload bytes a failed send shows in its dump.
const std::uint32_t FailedSendDumpBytes = 32;
}  // namespace

TunnelTcp::TunnelTcp(ITunnelTcpNotify& owner, const resip::Tuple& local, const resip::Tuple& remote,
                     std::uint32_t bridgeId, std::uint32_t passwordHash, const resip::Data& bridgeName)
   : tunnelName(bridgeName),
     tunnelId(bridgeId),
     passwordHash(passwordHash),
     notifyOwner(owner),
     localAddress(local.presentationFormat(), local.getPort(), local.ipVersion()),
     connection(*this),
     remoteAddress(remote)
{
}

TunnelTcp::~TunnelTcp()
{
   connection.allowDirect(false);
   closeUdpSocket();
   // The connection first ends a TLS session with its close_notify, while the socket is open.
   connection.setSocket(INVALID_SOCKET);
   closeTcpSocket();
}

bool TunnelTcp::init()
{
   currentOperation = "TunnelTcp::init";
   settings.readGeneral(configRoot());
   keepAlivesSent = 0;
   connection.setSocket(INVALID_SOCKET);
   // Only called with the socket closed; closing here keeps a stray second call from leaking it.
   closeTcpSocket();
   try
   {
      tcpSocket = resip::InternalTransport::socket(resip::TCP, localAddress.ipVersion());
      setSocketFlag(tcpSocket, SOL_SOCKET, SO_REUSEADDR);
      localAddress.setPort(0);
      resip::InternalTransport::bind(tcpSocket, localAddress);
      const MachineIdentity identity = machineIdentity(localAddress);
      macHash = identity.macHash;
      OVT_LOG(LogLevel::Notice, "TCP socket (" << tcpSocket << ") is created and bound to " << localAddress
                                               << "\r\n   MAC=" << identity.text << "; MAC hash = " << macHash);
      setSocketFlag(tcpSocket, IPPROTO_TCP, TCP_NODELAY);
      connection.setSocket(tcpSocket);
   }
   catch (const resip::BaseException& e)
   {
      OVT_LOG(LogLevel::Err, "\n** Resip exception caught " << "TunelTcp::init" << "\n ! Exception: "
                                                            << e.getMessage() << "\n");
      return abandonInit();
   }
   catch (const std::exception& e)
   {
      OVT_LOG(LogLevel::Err, "\n** Std exception caught " << "TunelTcp::init\n ! Exception: " << e.what() << "\n");
      return abandonInit();
   }
   catch (...)
   {
      OVT_LOG(LogLevel::Err, "\n** Unknown exception caught " << "TunelTcp::init");
      return abandonInit();
   }
   createUdpListener();
   tunnelState = TunnelState::Ready;
   return true;
}

bool TunnelTcp::abandonInit()
{
   closeTcpSocket();
   tunnelState = TunnelState::Down;
   return false;
}

void TunnelTcp::set_security(std::int32_t mode, const std::string& certificateFile, const std::string& privateKeyFile)
{
   settings.SecurityMode = mode;
   settings.ClientsCertificateFile = certificateFile;
   settings.ClientsPrivateKeyFile = privateKeyFile;
}

bool TunnelTcp::reconnectWhenDue(std::uint64_t nowMs)
{
   const std::uint32_t nowSeconds = TunnelTime::tunnelSeconds(nowMs);
   // Unsigned on purpose: a negative interval never expires.
   if (nowSeconds - lastReconnect <= static_cast<std::uint32_t>(settings.ReconnectInterval))
   {
      return false;
   }
   lastReconnect = nowSeconds;
   // A socket that could not be made (its cause is logged) waits for the next interval.
   if (!isTcpSocketOpen() && !init())
   {
      return false;
   }
   connect();
   return isTcpSocketOpen();
}

void TunnelTcp::buildFdSet(TimedFdSet& fds)
{
   currentOperation = "TunnelTcp::buildFdSet";
   const std::uint64_t nowMs = TunnelTime::nowMs();
   if (tunnelState <= TunnelState::Ready && !reconnectWhenDue(nowMs))
   {
      return;
   }
   addUdpChannel(fds, nowMs);
   connection.buildFdSet(fds);
   addKeepAliveDeadline(fds, nowMs);
   OVT_LOG(LogLevel::Stack, "FdSet timeout = " << fds.timeoutMs);
}

void TunnelTcp::addKeepAliveDeadline(TimedFdSet& fds, std::uint64_t nowMs) const
{
   if (connection.getTcpState() == TcpState::Idle || !connection.sendQueue().empty())
   {
      return;
   }
   // Signed 32-bit: a send stamped after `nowMs` (a connect started this pass) changes nothing.
   const std::uint64_t lastSend = connection.getLastSend();
   const std::int32_t sinceSend =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(nowMs) - static_cast<std::uint32_t>(lastSend));
   // The wait is figured in 64 bits: a send stamped nearly 2^31 ms ahead (a clock set back) would
   // overflow 32.
   const std::int64_t interval = static_cast<std::int64_t>(KeepAliveIntervalMs);
   if (sinceSend < interval)
   {
      fds.lowerTimeout(static_cast<std::uint32_t>(interval - sinceSend));
   }
}

bool TunnelTcp::keepAliveDue(std::uint64_t nowMs) const
{
   if (connection.getTcpState() == TcpState::Idle || !connection.sendQueue().empty())
   {
      return false;
   }
   const std::uint64_t lastSend = connection.getLastSend();
   const std::uint64_t sinceSend = lastSend > nowMs ? 0 : nowMs - lastSend;
   return sinceSend > KeepAliveIntervalMs;
}

bool TunnelTcp::inactive() const
{
   return connection.getLastReceive() != 0 && connection.getLastReceive() + InactivityLimitMs < TunnelTime::nowMs();
}

void TunnelTcp::process(TimedFdSet& fds)
{
   const std::uint64_t nowMs = TunnelTime::nowMs();
   currentOperation = "TunnelTcp::process";
   if (tunnelState != TunnelState::Down)
   {
      processUdpChannel(fds, nowMs);
      connection.process(fds);
      if (keepAliveDue(nowMs))
      {
         send_ka();
      }
      if (inactive())
      {
         handleFailure("while processing tunnel connection", "Too long inactivity");
         return;
      }
      deliverReceived();
   }
   connection.allowDirect(directMediaSafe());

   const std::uint32_t nowUnits = TunnelTime::units(nowMs);
   if (settings.PrintStatsInterval != 0 &&
       nowUnits - lastStatsPrint > static_cast<std::uint32_t>(settings.PrintStatsInterval))
   {
      lastStatsPrint = nowUnits;
      printStats(nowMs);
   }
}

void TunnelTcp::deliverReceived()
{
   // Bounded by recvQ's capacity: nothing refills it while packets are handed out.
   while (connection.takeReceived(deliveryBuffer))
   {
      if (deliveryBuffer.empty())
      {
         continue;
      }
      notifyOwner.onTunnelPacket(deliveryBuffer);
   }
}

void TunnelTcp::send(const resip::Data& packet)
{
   currentOperation = "TunnelTcp::send";
   const std::uint32_t length = static_cast<std::uint32_t>(packet.size());
   if (hasTag(packet.data(), length, "RTP0") && udpState == UdpChannelState::Acknowledged &&
       udpSocket != INVALID_SOCKET)
   {
      // A lost datagram is media lost; the result is deliberately not examined.
      (void)::send(udpSocket, packet.data(), packet.size(), MSG_NOSIGNAL);
      OVT_LOG(LogLevel::Stack, "Sent RTP packet using UDP channel");
      return;
   }
   if (tunnelState != TunnelState::Connected)
   {
      OVT_LOG(LogLevel::Err, "Attempt to send data to unconnected tunnel, bridge [" << tunnelName << "]");
      return;
   }
   internal_send(packet.data(), length);
}

bool TunnelTcp::directMediaSafe() const
{
   // TLS records and datagrams of the UDP channel are the run loop's alone.
   return tunnelState == TunnelState::Connected && connection.getTcpState() == TcpState::Connected &&
          !connection.hasTlsChannel() && udpState != UdpChannelState::Acknowledged;
}

DirectSend TunnelTcp::trySendMedia(const resip::Data* packets, std::size_t count)
{
   // The packets' frames back to back, one write for all; a packet too long for a frame is left to
   // the run loop with the rest, which drops it with its line.
   directFrame.clear();
   for (std::size_t index = 0; index < count; ++index)
   {
      const resip::Data& packet = packets[index];
      if (!TunnelFrame::appendTo(packet.data(), static_cast<std::uint32_t>(packet.size()), directFrame))
      {
         return DirectSend::Refused;
      }
   }
   return connection.sendDirect(directFrame.data(), directFrame.size());
}

void TunnelTcp::internal_send(const char* payload, std::uint32_t length)
{
   currentOperation = "TunnelTcp::internal_send";
   const PacketRing& sendQ = connection.sendQueue();
   // Media and control packets are lost on a full queue; SIP messages never silently.
   if (sendQ.full() && !hasTag(payload, length, "Sip0"))
   {
      return;
   }
   if (length > TunnelFrame::MaxPayload)
   {
      OVT_LOG(LogLevel::Err, "Packet of " << length << " bytes is longer than a tunnel frame can carry ("
                                          << TunnelFrame::MaxPayload << " bytes); dropped");
      return;
   }

   const std::uint32_t failuresBefore = failuresHandled;
   const bool queued = !sendQ.full();
   if (queued)
   {
      // The frame is built in a buffer that goes round with the ring's slots.
      TunnelFrame::encode(payload, length, frameBuffer);
      (void)connection.queueFrame(std::move(frameBuffer));
      if (connection.flush())
      {
         if (!sendQ.empty())
         {
            OVT_LOG(LogLevel::Info, "The packet of " << length << " bytes is put to sending queue, qsize="
                                                     << sendQ.size());
         }
         return;
      }
   }

   const std::string errorText = queued ? connection.getErrorText() : std::string("Sending queue is full");
   OVT_LOG(LogLevel::Warning, "Sending data (" << length << " bytes) to tunnel has failed with error code "
                                               << connection.getLastSendError() << "! " << errorText);
   logSendDump(payload, length);
   // A send error is reported by the connection as well, and that report has already failed the
   // link: handled a second time, the owner would end its calls twice and the point count two failures.
   if (failuresHandled == failuresBefore)
   {
      handleFailure(currentOperation, errorText.c_str());
   }
}

void TunnelTcp::logSendDump(const char* bytes, std::uint32_t length)
{
   OVT_LOG(LogLevel::Debug, "Dump:\r\n--------\r\n"
                               << hexDump(bytes, static_cast<std::int32_t>(std::min(length, FailedSendDumpBytes))));
}

void TunnelTcp::send_ka()
{
   currentOperation = "TunnelTcp::send_ka";
   resip::Data frame = TunnelFrame::keepAlive();
   (void)connection.queueFrame(std::move(frame));
   // A send error reaches the tunnel through onSocketError.
   (void)connection.flush();
   ++keepAlivesSent;
   OVT_LOG(LogLevel::Notice, "Sending keep-alive. Stats: KA sent: "
                                << keepAlivesSent << ", KA recv: " << connection.getKeepAlivesReceived());
}

void TunnelTcp::printStats(std::uint64_t nowMs)
{
   TunnelStatistics stats;
   stats.keepAlivesReceived = connection.getKeepAlivesReceived();
   stats.keepAlivesSent = keepAlivesSent;
   stats.lastReceive = connection.getLastReceive();
   stats.lastSend = connection.getLastSend();
   stats.bytesIn = connection.getBytesIn();
   stats.bytesOut = connection.getBytesOut();
   OVT_LOG(LogLevel::Notice, formatStatistics(stats, nowMs));
}

void TunnelTcp::handleFailure(const char* context, const char* errorText)
{
   ++failuresHandled;
   if (context != nullptr)
   {
      if (errorText != nullptr && *errorText != '\0')
      {
         OVT_LOG(LogLevel::Err, "Bridge [" << tunnelName << "] failure '" << errorText
                                           << "' on TCP connection: " << context);
      }
      else
      {
         OVT_LOG(LogLevel::Err, "Bridge [" << tunnelName << "] failure (unspecified) on TCP connection: " << context);
      }
   }
   countFailureOnCurrentPoint();
   printStats(TunnelTime::nowMs());
   if (isTcpSocketOpen())
   {
      // The connection first ends a TLS session with its close_notify, while the socket is open.
      connection.setSocket(INVALID_SOCKET);
      closeTcpSocket();
   }
   closeUdpSocket();
   tunnelState = TunnelState::Down;
   udpState = UdpChannelState::Closed;
   lastAck = 0;
   lastAuthSent = 0;
   udpSendRetryAtMs = 0;
   udpToken.clear();
   notifyOwner.onTunnelDisconnected();
}

void TunnelTcp::closeTcpSocket()
{
   if (tcpSocket != INVALID_SOCKET)
   {
      resip::closeSocket(tcpSocket);
      tcpSocket = INVALID_SOCKET;
   }
}

void TunnelTcp::closeUdpSocket()
{
   if (udpSocket != INVALID_SOCKET)
   {
      resip::closeSocket(udpSocket);
      udpSocket = INVALID_SOCKET;
   }
}

void TunnelTcp::onConnected(TunnelConnection&)
{
   OVT_LOG(LogLevel::Notice, "Tunnel connection to " << remoteAddress << " is accepted");
   tunnelState = TunnelState::Connected;
   sendFirstPacket();
   // A first packet that could not be sent has already failed the link and told the owner so; a
   // "connected" after that would leave the bridge believing in a tunnel that is down.
   if (tunnelState != TunnelState::Connected)
   {
      return;
   }
   notifyOwner.onTunnelConnected();
   if (settings.SecurityMode == 0 || tunnelState != TunnelState::Connected)
   {
      return;
   }
   if (connection.startSecure(settings.SecurityMode, settings.ClientsCertificateFile, settings.ClientsPrivateKeyFile))
   {
      return;
   }
   if ((settings.SecurityMode & SecureLinkRequired) != 0)
   {
      OVT_LOG(LogLevel::Err, "It is not possible to establish required secure connection!");
      const std::string errorText = connection.getErrorText();
      handleFailure("init secure tunnel", errorText.c_str());
      return;
   }
   OVT_LOG(LogLevel::Warning,
           "It is not possible to establish (optional) secure connection. Fallback to unsecured tunnel.");
}

void TunnelTcp::onDisconnected(TunnelConnection& reporter)
{
   const std::string errorText = reporter.getErrorText();
   OVT_LOG(LogLevel::Warning, "Tunnel connection to " << remoteAddress << " is disconnected; error: " << errorText);
   handleFailure(currentOperation, errorText.c_str());
}

void TunnelTcp::onSocketError(TunnelConnection&, std::int32_t code, const char* context, const char* errorText)
{
   OVT_LOG(LogLevel::Err, "Socket error (" << code << "): " << context << " at " << context << " ("
                                           << currentOperation << ")");
   handleFailure(context, errorText);
}

void TunnelTcp::onSecureEstablished(TunnelConnection&)
{
   OVT_LOG(LogLevel::Notice, "Secure tunnel is established");
}

void TunnelTcp::onSecureFailed(TunnelConnection&, std::int32_t failureCode, const char* errorText)
{
   OVT_LOG(LogLevel::Notice, "Secure tunnel is failed. Error " << failureCode << ": " << errorText);
   handleFailure("secure negotiation", errorText);
}

}  // namespace ovt
