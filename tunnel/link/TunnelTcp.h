// One bridge's tunnel: keeps a TCP connection to the remote tunnel server for the bridge's whole
// life. It creates and binds the socket, has the connection started, announces the bridge once the
// connect is accepted, queues outgoing packets as frames, sends keep-alives while the line is idle,
// watches for silence from the server, prints statistics, and on any failure closes everything,
// tells its bridge and reconnects on a timer. Beside the TCP link it keeps a UDP side channel that
// carries media as datagrams once the server has confirmed it. All its work runs inside the run
// loop's pass (buildFdSet before the select, process after it), on the run loop's thread; it has no
// thread, timer or lock of its own. The one exception is trySendMedia, the media relay's direct path:
// whoever flushes the relay's "RTP0" packets (the RTP thread, or the run loop's pass) writes them
// through it, all in one write, while the link is plain, idle and healthy, inside the packet
// hand-off's lock, which serialises its callers, and under the connection's send lock, which keeps
// its writes apart from the run loop's; it leaves every failure to the run loop.
//
// It creates and binds its sockets with the SIP library's transport helpers, and owns the TCP socket
// and its local address itself; no SIP stack ever sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/rutil/Socket.h"
#include "resip/sip/Tuple.h"
#include "service/TimedFdSet.h"
#include "tunnel/dns/ConnectionPoint.h"
#include "tunnel/framing/TunnelSettings.h"
#include "tunnel/handoff/DirectSend.h"
#include "tunnel/link/ISecurityNotify.h"
#include "tunnel/link/ITunnelTcpNotify.h"
#include "tunnel/link/TunnelConnection.h"
#include "tunnel/link/TunnelState.h"

namespace ovt
{

class TunnelTcp : public ISecurityNotify
{
 public:
   // Before the first initialisation computes the machine identity.
   static const std::uint32_t UnknownMacHash = 0xffbadbed;
   // A server silent for longer than this (ms) has failed the link.
   static const std::uint64_t InactivityLimitMs = 10000;
   // An idle link sends a keep-alive after this long (ms) without a send.
   static const std::uint64_t KeepAliveIntervalMs = 1000;
   // Bit 3 of the security mode: fail the link rather than fall back to plain.
   static const std::int32_t SecureLinkRequired = 8;
   // The most bytes of one UDP-channel datagram that are read; a longer one is dropped whole.
   static const std::uint32_t UdpReadLimit = 2048;
   // Tunnel seconds between token sends on an acknowledged channel (the re-check).
   static const std::uint32_t UdpRecheckIntervalSeconds = 30;
   // A token send that failed is tried again after this long (ms), not in every pass.
   static const std::uint64_t UdpSendRetryMs = 1000;

   TunnelTcp(ITunnelTcpNotify& owner, const resip::Tuple& local, const resip::Tuple& remote,
             std::uint32_t bridgeId, std::uint32_t passwordHash, const resip::Data& bridgeName);
   ~TunnelTcp();
   TunnelTcp(const TunnelTcp&) = delete;
   TunnelTcp& operator=(const TunnelTcp&) = delete;

   // The connection points: the primary (an empty name stands for the constructor's fixed
   // address), then the additional ones, each "host" or "host:port".
   void set_dest_fqdn(const resip::Data& fqdn);
   void set_secondary_cps(const std::vector<resip::Data>& points);
   // Reads "[General]", creates and binds a new TCP socket; true when that succeeded.
   bool init();
   // Puts the current point's address, resolved through DNS for a name point, into the remote address.
   bool resolve();
   // Resolves the current point (failing over along the list when due) and starts the non-blocking
   // connect to it; true when it is under way.
   bool connect();
   void set_security(std::int32_t mode, const std::string& certificateFile, const std::string& privateKeyFile);

   // The tunnel's part of one run-loop pass.
   void buildFdSet(TimedFdSet& fds);
   void process(TimedFdSet& fds);

   // A packet for the tunnel server, tag included; dropped (with a line) while not connected.
   void send(const resip::Data& packet);
   void internal_send(const char* payload, std::uint32_t length);
   // "RTP0" packets, tags included, from the media relay's direct path (the RTP thread or the run
   // loop's flush, one batch at a time): framed back to back and written at once in one write when
   // the link allows it; Refused (the packets are the caller's to queue) otherwise.
   DirectSend trySendMedia(const resip::Data* packets, std::size_t count);
   void send_ka();
   // The one place every failure of the link ends, once per failure; safe to run twice for one event.
   void handleFailure(const char* context, const char* errorText);
   void printStats(std::uint64_t nowMs);
   // Queues the bridge's introduction ("YSMA") as the connection's first packet.
   void sendFirstPacket();

   // The UDP side channel for media. A fresh listener on the TCP socket's own address and port.
   void createUdpListener();
   // The server's "APDU" token, tag included, handed back by the owner: taken over (the packet is
   // left empty when there is a UDP socket) and sent to the server as a datagram.
   void startUdpChannel(resip::Data& token);
   // One datagram to the server; true when the system took it.
   bool send_udp(const char* bytes, std::uint32_t length);
   // One datagram from the server into `datagram`; false when none was read whole.
   bool recv_udp(resip::Data& datagram);

   std::uint32_t getMacHash() const { return macHash; }
   TunnelState getState() const { return tunnelState; }
   const TunnelSettings& getSettings() const { return settings; }
   const char* getCurrentOperation() const { return currentOperation; }
   const TunnelConnection& getConnection() const { return connection; }
   const std::vector<ConnectionPoint>& getConnectionPoints() const { return connectionPoints; }
   std::uint32_t getCurrentPoint() const { return currentPoint; }
   resip::Socket getTcpSocket() const { return tcpSocket; }
   const resip::Tuple& getLocalAddress() const { return localAddress; }
   const resip::Tuple& getRemoteAddress() const { return remoteAddress; }
   const std::string& getCurrentDestination() const { return currentDestination; }
   UdpChannelState getUdpState() const { return udpState; }
   resip::Socket getUdpSocket() const { return udpSocket; }

   // Reports of the tunnel's connection.
   void onConnected(TunnelConnection& connection) override;
   void onDisconnected(TunnelConnection& connection) override;
   void onSocketError(TunnelConnection& connection, std::int32_t code, const char* context,
                      const char* errorText) override;
   void onSecureEstablished(TunnelConnection& connection) override;
   void onSecureFailed(TunnelConnection& connection, std::int32_t failureCode, const char* errorText) override;

 private:
   void closeTcpSocket();
   // Whether the media thread may write frames itself: a plain, connected link without the UDP channel.
   bool directMediaSafe() const;
   void closeUdpSocket();
   bool isTcpSocketOpen() const { return tcpSocket != INVALID_SOCKET; }
   // Step of buildFdSet: a due reconnection attempt; false when nothing of the tunnel enters the sets.
   bool reconnectWhenDue(std::uint64_t nowMs);
   void addKeepAliveDeadline(TimedFdSet& fds, std::uint64_t nowMs) const;
   bool keepAliveDue(std::uint64_t nowMs) const;
   bool inactive() const;
   void deliverReceived();
   // Closes what init created and leaves the tunnel Down; false, init's result.
   bool abandonInit();
   // Steps of connect: the walk to the next point that resolves, and the TCP connect itself.
   bool failOver(bool startResolved);
   bool startTcpConnect();
   void countFailureOnCurrentPoint();
   // The UDP channel's steps of buildFdSet and process, at the pass's reading in tunnel seconds.
   void addUdpChannel(TimedFdSet& fds, std::uint64_t nowMs) const;
   void processUdpChannel(TimedFdSet& fds, std::uint64_t nowMs);
   bool udpRecheckDue(std::uint32_t nowSeconds) const;
   // A token send (authentication or re-check) is waiting, whether or not its retry time has come.
   bool udpSendPending(std::uint64_t nowMs) const;
   // A failed token send waits for its retry time.
   bool udpSendHeld(std::uint64_t nowMs) const;
   // Binds a new UDP socket as the listener; false (socket left open) when no bind succeeded.
   bool bindUdpListener(resip::Socket socket);
   // Sends the token; `what` names the send in its log line. True when it went out.
   bool sendUdpToken(const char* what, std::uint64_t nowMs);
   void onUdpDatagram(resip::Data& datagram, std::uint32_t nowSeconds);
   void discardDatagramsQueuedBeforeTargeting();
   // The DEBUG dump of the first bytes of a packet whose send failed.
   static void logSendDump(const char* bytes, std::uint32_t length);

   TunnelSettings settings;
   resip::Data tunnelName;
   std::uint32_t tunnelId;
   std::uint32_t passwordHash;
   // Tunnel seconds of the last reconnection attempt made by buildFdSet.
   std::uint32_t lastReconnect = 0;
   ITunnelTcpNotify& notifyOwner;
   // The TCP socket and the address it is bound to (the port the system chose once bound).
   resip::Socket tcpSocket = INVALID_SOCKET;
   resip::Tuple localAddress;
   TunnelConnection connection;
   resip::Socket udpSocket = INVALID_SOCKET;
   UdpChannelState udpState = UdpChannelState::Bound;
   resip::Data udpToken;
   std::uint64_t lastAuthSent = 0;
   std::uint64_t lastAck = 0;
   // Milliseconds before which no token send is tried again after one failed; 0 = none failed.
   std::uint64_t udpSendRetryAtMs = 0;
   // The channel's lines that a failing socket or the server's datagrams could repeat in every pass.
   struct UdpLogLimits
   {
      resip::LogThrottle sendFailures;
      resip::LogThrottle readFailures;
      resip::LogThrottle wrongEchoes;
   } udpLogLimits;
   TunnelState tunnelState = TunnelState::Down;
   resip::Tuple remoteAddress;
   std::string currentDestination;
   std::uint32_t macHash = UnknownMacHash;
   // Element 0 is the primary; the list order decides the failover walk.
   std::vector<ConnectionPoint> connectionPoints;
   // Only the failover walk moves it, and its choice lasts.
   std::uint32_t currentPoint = 0;
   std::uint32_t keepAlivesSent = 0;
   // Failures handled so far; lets a step tell whether a call it made has already failed the link.
   std::uint32_t failuresHandled = 0;
   // The tunnel operation most recently entered; failure lines quote it.
   const char* currentOperation = "TunnelTcp ctor";
   // Reused for every packet handed to the owner in one pass.
   resip::Data deliveryBuffer;
   // Where each frame to send is built before it enters the send queue.
   resip::Data frameBuffer;
   // The same for trySendMedia's frames; its callers are serialised by the packet hand-off's lock.
   resip::Data directFrame;

   // Units of 1.024 s when any tunnel last printed its periodic statistics.
   static std::uint32_t lastStatsPrint;
};

}  // namespace ovt
