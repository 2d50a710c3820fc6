// One TCP connection's framing toward the tunnel server: the non-blocking connect, the select-set
// bookkeeping for its socket, every read and write on it, the cutting of the byte stream into
// packets (recvQ) and the sending of whole frames (sendQ), and the in-band secure negotiation. It
// reports to its owner through ISecurityNotify and serves one TCP connection after another: each
// socket arrives through setSocket(). The socket belongs to the owner and is never closed here. The
// owner changes the connection's state only through the operations below; it reads the rest.
//
// Locking: everything runs on the run loop's thread but sendDirect, the media relay's direct path,
// which the RTP thread calls as well as the run loop's own flush of media. `sendLock` guards what both
// touch: the plain socket's writes and number, sendQ's changes, the direct path's state. The
// operations that write frames to the socket or change sendQ take it themselves (setSocket, flush,
// queueFrame, sendDirect, allowDirect when the answer changes, and buildFdSet when a direct send left
// a rest); the owner never holds it. The TLS channel's own writes (handshake, close_notify) stay on
// the run loop, and the owner opens the direct path only while no channel exists. The run loop reads sendQ without the lock, since only
// the run loop changes sendQ; it never reports to its owner while holding it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "resip/rutil/Data.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/rutil/Socket.h"
#include "resip/sip/Tuple.h"
#include "service/TimedFdSet.h"
#include "tunnel/framing/FrameStream.h"
#include "tunnel/framing/PacketRing.h"
#include "tunnel/handoff/DirectSend.h"
#include "tunnel/link/ISecurityNotify.h"
#include "tunnel/tls/TlsChannelHost.h"

namespace ovt
{

class TlsChannel;

enum class TcpState : std::int32_t
{
   Idle = 0,
   Connecting = 1,
   Connected = 2
};

class TunnelConnection : private TlsChannelHost
{
 public:
   static const std::int32_t ReceiveQueueCapacity = 32;
   static const std::int32_t SendQueueCapacity = 64;

   explicit TunnelConnection(ISecurityNotify& notify);
   // Closes the TLS channel, when there is one.
   ~TunnelConnection();
   TunnelConnection(const TunnelConnection&) = delete;
   TunnelConnection& operator=(const TunnelConnection&) = delete;

   // A new socket (or -1): clears the per-connection counters, the incomplete frame and sendQ;
   // recvQ, the times and the error fields stay.
   void setSocket(resip::Socket newSocket);
   // Starts the non-blocking connect; true when it completed or is under way.
   bool connect(const resip::Tuple& remote);

   void buildFdSet(TimedFdSet& fds);
   void process(TimedFdSet& fds);

   // Sends what sendQ holds until it is empty or the socket would block; false when a send failed.
   bool flush();
   // Queues a frame behind everything waiting (a direct send's rest included); false when sendQ is full.
   bool queueFrame(resip::Data&& frame);

   // The direct path for a whole frame, from either thread: written at once when the run loop has
   // opened the path, nothing waits in sendQ and no direct write has failed on this socket. A failed
   // write only closes the path (the run loop meets the socket's error on its own next send); a
   // partial one keeps the rest for the run loop, ahead of anything it queues later.
   DirectSend sendDirect(const char* frame, std::size_t length);
   // The run loop's verdict, each pass, on whether the link may take direct frames; a new socket
   // closes the path.
   void allowDirect(bool allowed);
   void receive();

   // Offers the secure methods of `mode` in a plain "CSR0" over a fresh TLS channel; true when the
   // link stays plain (mode 0) or the offer went out, false when the channel cannot be set up.
   bool startSecure(std::int32_t mode, const std::string& certificateFile, const std::string& keyFile);

   // The run loop's view of the connection's state; only the operations above change it.
   TcpState getTcpState() const { return tcpState; }
   resip::Socket getSocket() const { return socket; }
   // Packets received in order (media ahead of the rest) and frames waiting to be sent.
   const PacketRing& receiveQueue() const { return recvQ; }
   const PacketRing& sendQueue() const { return sendQ; }
   // Moves the oldest received packet into `packet`; false when none waits.
   bool takeReceived(resip::Data& packet) { return recvQ.popInto(packet); }
   // A TLS channel is open on the connection: the link is secured or being secured.
   bool hasTlsChannel() const { return tls != nullptr; }
   // The times below are the last payload received and the last send that wrote something (ms).
   std::uint64_t getLastReceive() const { return lastReceive; }
   std::uint64_t getLastSend() const { return lastSend.load(std::memory_order_relaxed); }
   std::uint32_t getKeepAlivesReceived() const { return keepAlivesReceived; }
   std::uint64_t getBytesIn() const { return bytesIn; }
   std::uint64_t getBytesOut() const { return bytesOut.load(std::memory_order_relaxed); }
   std::int32_t getLastSendError() const { return lastSendError; }
   // What the last failure was; the reports to the owner carry it too.
   const std::string& getErrorText() const { return errorText; }

 private:
   friend struct TunnelConnectionTestAccess;

   // What the TLS channel asks of the connection.
   void onSecureEstablished() override;
   bool receiveQueueFull() const override { return recvQ.full(); }
   std::int32_t receiveQueueSize() const override { return recvQ.size(); }
   bool onSecureFrame(resip::Data& payload) override;
   void onSecureReceived(std::size_t bytes) override;
   void onSecureSent(std::size_t bytes) override { noteSent(bytes); }

   // Classifies the complete packet in recvBuffer; false for a keep-alive, true otherwise.
   bool dispatch(bool& urgent);
   void onKeepAlive();
   // The server's answer to a secure-mode request ("SSA0").
   void onSecureAnswer();
   // Fails the negotiation when no "SSA0" came in time.
   void checkNegotiationTimeout();
   // While "CSR0" awaits its answer and during the handshake, nothing queued may go out in plain.
   bool negotiationHoldsSendQueue() const;
   bool secureEstablished() const;
   void receiveSecure();
   int transmitSecure(const resip::Data& frame);
   // True when bytes were received; otherwise reports a close or error (a would-block quietly).
   bool checkRecvResult(long received, const char* context);
   // Hands out the complete frames that the stream holds; false when the link failed on the way.
   bool cutFrames(long received, bool continuing);
   void reportSocketError(std::int32_t code, const char* context);
   // Bytes sent (> 0) when the whole frame went out, 0 to try later (a partial send leaves only
   // the unsent rest in `frame`), -1 on failure, noted in `sendFailed` for flush to report.
   int transmit(resip::Data& frame);
   // flush's loop, `sendLock` held.
   bool flushLocked();
   // Puts a direct send's unsent rest at the front of sendQ, `sendLock` held.
   void takeDirectRest();
   void noteSent(std::size_t bytes);

   // Time of the last payload bytes received, and of the last send that wrote something (ms); a
   // connect start sets both.
   std::uint64_t lastReceive = 0;
   std::atomic<std::uint64_t> lastSend{0};
   std::uint32_t keepAlivesReceived = 0;
   std::uint64_t bytesIn = 0;
   std::atomic<std::uint64_t> bytesOut{0};
   TcpState tcpState = TcpState::Idle;
   resip::Socket socket = INVALID_SOCKET;

   PacketRing recvQ;
   PacketRing sendQ;
   std::int32_t lastRecvError = 0;
   std::int32_t lastSendError = 0;
   std::string errorText;
   // The TLS channel of the current connection, when it is secured or being secured.
   std::unique_ptr<TlsChannel> tls;

   // The secure negotiation's state for the current connection.
   std::int32_t secureMode = 0;
   std::uint32_t negotiationStart = 0;
   std::uint32_t negotiationTimeout = 2;
   // Frames at the front of sendQ that still go out in plain while the negotiation holds the rest:
   // those queued before "CSR0", and "CSR0" itself.
   std::int32_t plainFramesAhead = 0;

   // The send lock's rule is the header's: every write to the socket and every change of sendQ.
   std::mutex sendLock;
   // A send failed under the lock; flush reports it once the lock is released.
   bool sendFailed = false;
   // Changed by the run loop alone, under the lock; so the run loop may read it without.
   std::atomic<bool> directAllowed{false};
   bool directFailed = false;
   // The unsent end of a direct frame, for the run loop to send before anything else.
   resip::Data directRest;
   // Set with directRest, under the lock: the run loop's pass looks at it without taking the lock,
   // which would make it wait for the RTP thread's write (the hand-off wakes the run loop for a rest).
   std::atomic<bool> directRestWaiting{false};

   ISecurityNotify& notify;
   resip::Data recvBuffer;
   // What the plain link has read and not yet cut into frames.
   FrameStream stream;
   // "RTP0" packets queued ahead of the others since this read began.
   std::int32_t mediaQueued = 0;
   // Frames that arrive cut: written once, then counted every 10 s.
   resip::LogThrottle partialFrames;
};

}  // namespace ovt
