#include "tunnel/link/TunnelConnection.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Winsock.h"
#include "service/Logging.h"
#include "tunnel/framing/PacketTag.h"
#include "tunnel/framing/TunnelFrame.h"
#include "tunnel/framing/TunnelTime.h"
#include "tunnel/tls/TlsChannel.h"

namespace ovt
{

namespace
{

void addSocket(resip::SocketSet& set, resip::FdSet& fdSet, resip::Socket socket)
{
   if (set.contains(socket) || !set.add(socket))
   {
      return;
   }
   if (socket + 1 > fdSet.size)
   {
      fdSet.size = socket + 1;
   }
}
}  // namespace

TunnelConnection::TunnelConnection(ISecurityNotify& notify)
   : recvQ(ReceiveQueueCapacity),
     sendQ(SendQueueCapacity),
     notify(notify)
{
}

TunnelConnection::~TunnelConnection() = default;

void TunnelConnection::setSocket(resip::Socket newSocket)
{
   {
      const std::lock_guard<std::mutex> lock(sendLock);
      socket = newSocket;
      sendQ.clear();
      directAllowed = false;
      directFailed = false;
      directRest.clear();
      directRestWaiting = false;
   }
   tcpState = TcpState::Idle;
   keepAlivesReceived = 0;
   bytesOut = 0;
   bytesIn = 0;
   negotiationStart = 0;
   plainFramesAhead = 0;
   recvBuffer.clear();
   stream.clear();
   if (tls)
   {
      tls->setSocket(newSocket);
   }
}

bool TunnelConnection::connect(const resip::Tuple& remote)
{
   lastReceive = lastSend = TunnelTime::nowMs();
   tcpState = TcpState::Connecting;
   if (::connect(socket, &remote.getSockaddr(), remote.length()) == 0)
   {
      return true;
   }
   const int code = WSAGetLastError();
   if (isWouldBlock(code) || code == WSAEINPROGRESS)
   {
      return true;
   }
   tcpState = TcpState::Idle;
   errorText = std::strerror(code);
   OVT_LOG(LogLevel::Err, "TCP transport connection error (" << code << "): " << errorText);
   return false;
}

void TunnelConnection::buildFdSet(TimedFdSet& fds)
{
   if (tcpState == TcpState::Idle)
   {
      return;
   }
   if (directRestWaiting.load(std::memory_order_acquire))
   {
      // A direct send's rest makes the socket wanted for writing.
      const std::lock_guard<std::mutex> lock(sendLock);
      takeDirectRest();
   }
   resip::FdSet& set = fds.fdSet;
   addSocket(set.except, set, socket);
   if (tcpState == TcpState::Connecting)
   {
      addSocket(set.write, set, socket);
   }
   else if (secureEstablished())
   {
      tls->buildFdSet(fds);
      if (!sendQ.empty())
      {
         addSocket(set.write, set, socket);
      }
      return;
   }
   else
   {
      addSocket(set.read, set, socket);
      if (!sendQ.empty() && !negotiationHoldsSendQueue())
      {
         addSocket(set.write, set, socket);
      }
      if (stream.hasFrame())
      {
         // Frames already read wait for no socket.
         fds.lowerTimeout(0);
      }
   }
   fds.lowerTimeout(1000);
}

void TunnelConnection::process(TimedFdSet& fds)
{
   const resip::FdSet& set = fds.fdSet;
   if (set.hasException(socket))
   {
      const int code = resip::getSocketError(socket);
      const char* context = tcpState <= TcpState::Connecting ? "exception while connecting"
                                                             : "exception while sending/receiving data";
      notify.onSocketError(*this, code, context, std::strerror(code));
      return;
   }
   if (set.readyToWrite(socket))
   {
      OVT_LOG(LogLevel::Debug, "Ready to send, send q size = " << sendQ.size());
      if (tcpState == TcpState::Connecting)
      {
         tcpState = TcpState::Connected;
         notify.onConnected(*this);
      }
      if (tcpState == TcpState::Connected && !sendQ.empty())
      {
         flush();
      }
   }
   // The owner may have reset the socket from inside a notification; a reset socket is in no set.
   // Bytes the TLS library already holds are readable too, though the socket shows nothing.
   if (set.readyToRead(socket) || (secureEstablished() && tls->hasBufferedInput()) || stream.hasFrame())
   {
      receive();
   }
   if (negotiationStart != 0)
   {
      checkNegotiationTimeout();
   }
}

bool TunnelConnection::flush()
{
   if (tcpState < TcpState::Connected)
   {
      return true;
   }
   bool flushed = false;
   {
      const std::lock_guard<std::mutex> lock(sendLock);
      sendFailed = false;
      flushed = flushLocked();
   }
   if (!flushed && sendFailed)
   {
      reportSocketError(lastSendError, "while sending");
   }
   return flushed;
}

bool TunnelConnection::flushLocked()
{
   takeDirectRest();
   // Bounded: every turn either removes a frame or returns.
   while (!sendQ.empty() && !negotiationHoldsSendQueue())
   {
      const int result = transmit(sendQ.front());
      if (result == 0)
      {
         return true;
      }
      if (result < 0)
      {
         return false;
      }
      sendQ.dropFront();
      if (plainFramesAhead > 0)
      {
         --plainFramesAhead;
      }
   }
   return true;
}

int TunnelConnection::transmit(resip::Data& frame)
{
   if (tls && (tls->getState() == TlsState::Established || tls->getState() == TlsState::Failed))
   {
      return transmitSecure(frame);
   }
   if (frame.empty())
   {
      OVT_LOG(LogLevel::Warning, "Attempt to send empty data. Ignored.");
      return 1;
   }
   const ssize_t sent = ::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL);
   if (sent > 0)
   {
      noteSent(static_cast<std::size_t>(sent));
      if (static_cast<std::size_t>(sent) == frame.size())
      {
         return static_cast<int>(sent);
      }
      OVT_LOG(LogLevel::Stack, "Sent only " << sent << " out of " << frame.size() << " bytes. Send rescheduled.");
      frame = frame.substr(static_cast<std::size_t>(sent));
      return 0;
   }
   const int code = WSAGetLastError();
   lastSendError = code;
   if (isWouldBlock(code))
   {
      lastSendError = 0;
      return 0;
   }
   errorText = std::strerror(code);
   sendFailed = true;
   return -1;
}

void TunnelConnection::noteSent(std::size_t bytes)
{
   lastSend.store(TunnelTime::nowMs(), std::memory_order_relaxed);
   bytesOut.fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
}

bool TunnelConnection::queueFrame(resip::Data&& frame)
{
   const std::lock_guard<std::mutex> lock(sendLock);
   takeDirectRest();
   return sendQ.pushBack(std::move(frame));
}

void TunnelConnection::takeDirectRest()
{
   if (directRest.empty())
   {
      return;
   }
   // A direct send happens only on an empty sendQ, and the rest is taken before anything is queued
   // after it, so it always finds room at the front.
   (void)sendQ.pushFront(std::move(directRest));
   directRest.clear();
   directRestWaiting = false;
}

void TunnelConnection::allowDirect(bool allowed)
{
   // Asked on every pass; the lock is taken only for a change, which then waits for a direct send
   // under way to end.
   if (directAllowed.load() == allowed)
   {
      return;
   }
   const std::lock_guard<std::mutex> lock(sendLock);
   directAllowed = allowed;
}

DirectSend TunnelConnection::sendDirect(const char* frame, std::size_t length)
{
   const std::lock_guard<std::mutex> lock(sendLock);
   if (!directAllowed || directFailed || socket == INVALID_SOCKET || !sendQ.empty() || !directRest.empty())
   {
      return DirectSend::Refused;
   }
   const ssize_t sent = ::send(socket, frame, length, MSG_NOSIGNAL | MSG_DONTWAIT);
   if (sent <= 0)
   {
      // The run loop sends this frame itself and meets the error there, where failures are handled.
      directFailed = !isWouldBlock(WSAGetLastError());
      return DirectSend::Refused;
   }
   noteSent(static_cast<std::size_t>(sent));
   if (static_cast<std::size_t>(sent) == length)
   {
      return DirectSend::Sent;
   }
   directRest.append(frame + sent, length - static_cast<std::size_t>(sent));
   directRestWaiting.store(true, std::memory_order_release);
   return DirectSend::RestQueued;
}

void TunnelConnection::reportSocketError(std::int32_t code, const char* context)
{
   // The owner may overwrite errorText while handling the report; hand it a stable copy.
   const std::string text = errorText;
   notify.onSocketError(*this, code, context, text.c_str());
}

void TunnelConnection::receive()
{
   mediaQueued = 0;
   if (secureEstablished())
   {
      receiveSecure();
      return;
   }
   TunnelFrame::Header header;
   const char* payload = nullptr;
   const bool continuing = stream.next(header, payload) == FrameStream::Cut::Partial;
   if (continuing)
   {
      const std::size_t have = stream.pending() - TunnelFrame::HeaderSize;
      // As often as the server's frames arrive cut, which a busy server makes every pass.
      if (const resip::LogThrottle::Admission admission = partialFrames.admit())
      {
         OVT_LOG(LogLevel::Info, "Receiving buffer is " << header.length << " bytes long, only " << have
                                                        << " bytes are in, trying to read another "
                                                        << (header.length - have) << " bytes" << admission);
      }
   }
   // One read per wake-up takes all the socket holds, as far as the stream has room; a full recvQ
   // leaves the bytes in the socket, so a slow owner throttles the peer through TCP.
   ssize_t received = -1;
   const bool reading = stream.spaceSize() > 0 && !recvQ.full();
   if (reading)
   {
      received = ::recv(socket, stream.space(), stream.spaceSize(), 0);
      if (received > 0)
      {
         stream.added(static_cast<std::size_t>(received));
         lastReceive = TunnelTime::nowMs();
         bytesIn += static_cast<std::uint64_t>(received);
      }
   }
   // The close waits while frames read before it are still to be handed out: the socket keeps
   // reporting it on the next passes. A link its owner ended meanwhile (a failed secure answer)
   // reports nothing more.
   if (!cutFrames(received, continuing) || !reading || received > 0 || stream.hasFrame() ||
       socket == INVALID_SOCKET)
   {
      return;
   }
   const char* context = stream.pending() < TunnelFrame::HeaderSize ? "while begin to read a packet from tunnel"
                                                                     : "while reading packet's remainder";
   checkRecvResult(received, context);
}

bool TunnelConnection::cutFrames(long received, bool continuing)
{
   // At most one frame per free slot of recvQ, and at most that many frames in all, so a stream of
   // keep-alives (never queued) cannot hold the run loop in this call.
   for (std::int32_t frames = 0; frames < ReceiveQueueCapacity && recvQ.size() < ReceiveQueueCapacity;
        ++frames, continuing = false)
   {
      TunnelFrame::Header header;
      const char* payload = nullptr;
      switch (stream.next(header, payload))
      {
         case FrameStream::Cut::Nothing:
            return true;
         case FrameStream::Cut::BadHeader:
            lastRecvError = 22;
            errorText = "Invalid signature received";
            OVT_LOG(LogLevel::Err, "Invalid signature received: 0x" << std::hex << header.asWord());
            reportSocketError(22, "while reading packet from tunnel");
            return false;
         case FrameStream::Cut::Partial:
         {
            const std::size_t have = stream.pending() - TunnelFrame::HeaderSize;
            if (continuing)
            {
               OVT_LOG(LogLevel::Info, "After reading " << received << " bytes there's " << have << " bytes out of "
                                                        << header.length << " bytes");
            }
            else
            {
               OVT_LOG(LogLevel::Debug, "Received " << have << " bytes out of " << header.length
                                                    << " bytes into receive buffer");
            }
            return true;
         }
         case FrameStream::Cut::Frame:
            break;
      }
      // A zero-length frame ends the link like a peer close.
      if (header.length == 0)
      {
         stream.consume(0);
         checkRecvResult(0, "while reading packet data from tunnel");
         return false;
      }
      recvBuffer.clear();
      recvBuffer.append(payload, header.length);
      stream.consume(header.length);
      // The bytes after a secure answer belong to the TLS handshake, never to plain frames.
      const bool secureAnswer = hasTag(recvBuffer, "SSA0");
      bool urgent = false;
      if (!dispatch(urgent))
      {
         continue;
      }
      if (continuing)
      {
         OVT_LOG(LogLevel::Debug, "After reading " << received
                                                   << " bytes the reading buffer is completed and put in recvQ, qsize="
                                                   << recvQ.size());
      }
      else
      {
         OVT_LOG(LogLevel::Debug, "Packet of " << header.length << " bytes is received and put in recvQ, qsize="
                                               << recvQ.size());
      }
      if (secureAnswer)
      {
         OVT_LOG(LogLevel::Debug, "Urgent processing required");
         return true;
      }
   }
   return true;
}

bool TunnelConnection::dispatch(bool& urgent)
{
   urgent = false;
   if (recvBuffer == "LAPK")
   {
      onKeepAlive();
      return false;
   }
   if (hasTag(recvBuffer, "SSA0"))
   {
      urgent = true;
      onSecureAnswer();
      return true;
   }
   const bool media = hasTag(recvBuffer, "RTP0");
   urgent = media;
   // When the ring is full the packet is dropped; the frame loop only starts a frame while it has room.
   if (media)
   {
      // Media goes ahead of the other packets, in the order it arrived.
      if (recvQ.insert(mediaQueued, std::move(recvBuffer)))
      {
         ++mediaQueued;
      }
   }
   else
   {
      recvQ.pushBack(std::move(recvBuffer));
   }
   recvBuffer.clear();
   return true;
}

void TunnelConnection::onKeepAlive()
{
   OVT_LOG(LogLevel::Info, "Keep-alive received");
   ++keepAlivesReceived;
   recvBuffer.clear();
}

bool TunnelConnection::checkRecvResult(long received, const char* context)
{
   if (received > 0)
   {
      return true;
   }
   if (received == 0)
   {
      tcpState = TcpState::Idle;
      errorText = std::string("Connection is terminated by peer - ") + context;
      notify.onDisconnected(*this);
      return false;
   }
   const int code = WSAGetLastError();
   lastRecvError = code;
   if (isWouldBlock(code))
   {
      lastRecvError = 0;
      return false;
   }
   errorText = std::strerror(code);
   reportSocketError(code, context);
   return false;
}

}  // namespace ovt
