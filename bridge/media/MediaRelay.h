// The bridge's media path: its RTP sockets toward the phones, the media maps (`localMedia`,
// `loopbacks`), the "RTP0" packet being filled (`rtpOut`) and the RTP thread that fills it. The call
// sessions register, move and unregister their media connections here, and change the address fields
// that the RTP thread reads only through this face; complete "RTP0" packets leave through a hand-off
// that writes them into the tunnel at once when its direct path takes them, else queues them for the
// run loop to drain, so the RTP thread never waits for the run loop's pass.
//
// Operations are defined by concern:
//   MediaRelay.cpp     sockets, the thread's start and end, the address changes of a connection
//   MediaMaps.cpp      registering, moving and unregistering media; loopbacks; choosing a socket
//   RtpRelay.cpp       "RTP0" both ways, the flush, the RTP thread
//
// Locking: `mutex` guards the sockets' mapping tables, the media maps, `rtpOut`, the packets completed
// from it and the address fields of the media connections (the RTP thread reads them while it packs).
// It is held for one operation or one socket's batch, never while waiting or sending, and no operation
// that holds it calls another public one. Complete packets are handed on under `handOffOrder`, taken
// under `mutex` and kept after it is released; the hand-off's own lock, and under that the tunnel
// connection's send lock, are taken under `handOffOrder` alone. So the run loop, which takes `mutex`
// for every packet from the tunnel, never waits for the RTP thread's write into the tunnel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/media/LoopbackPacket.h"
#include "bridge/media/PackedAddress.h"
#include "bridge/media/RtpSocket.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/FdSet.h"
#include "resip/rutil/LogThrottle.h"
#include "tunnel/handoff/PacketHandOff.h"

namespace ovt
{

class RtpMediumConnection;

class MediaRelay
{
 public:
   MediaRelay() = default;
   ~MediaRelay();
   MediaRelay(const MediaRelay&) = delete;
   MediaRelay& operator=(const MediaRelay&) = delete;

   // ---- Sockets and the thread (MediaRelay.cpp) ----
   // Binds `count` sockets on consecutive even ports; false when none could be bound.
   bool bindSockets(std::uint32_t count);
   // Adds one socket bound to `port` (host order, 0: the system's choice); only before media is
   // registered, since connections point at the sockets.
   bool addSocket(std::uint16_t port);
   // Sets `rtpOut` to the tag and starts the RTP thread, which ends once `stop` is set. Whatever
   // escapes the thread's loop (out of memory, most likely) costs the datagrams at hand, never the
   // process: a line says so and the loop starts again.
   void start(const std::atomic<bool>* stop);
   // Joins the RTP thread, if started (its stop must have been requested).
   void join();
   void closeSockets();

   // ---- Media maps (MediaMaps.cpp) ----
   // `callId` names the call in the log only.
   void registerLocalMedia(const std::shared_ptr<RtpMediumConnection>& connection, const resip::Data& callId);
   void registerRemoteMedia(const std::shared_ptr<RtpMediumConnection>& connection, const resip::Data& callId,
                            const resip::Data& phoneAddress);
   void findLoopback(RtpMediumConnection& connection);
   // Address and port in network order; an address of 0 keeps the connection's current one.
   void resetMapping(const std::shared_ptr<RtpMediumConnection>& connection, std::uint32_t ip, std::uint16_t port);
   void unregisterMedia(const std::shared_ptr<RtpMediumConnection>& connection);
   // Null only when there is no RTP socket at all.
   RtpSocket* pickRtpSocket(std::uint32_t ip);
   // An "FWLP" packet's pair: a connection whose tunnel side is `second` is to be paired with `first`.
   void addForwardLoopback(const LoopbackPair& pair);

   // ---- A connection's address fields (MediaRelay.cpp); network order throughout ----
   void setRemoteAddress(RtpMediumConnection& connection, std::uint32_t ip, std::uint16_t port,
                         std::uint16_t rtcpPort);
   void setLocalRtcpPort(RtpMediumConnection& connection, std::uint16_t rtcpPort);
   void clearPartner(RtpMediumConnection& connection);
   // Everything but the phone's address and the socket back to `before` (a refused offer's undo).
   void restoreAddresses(RtpMediumConnection& connection, const RtpMediumConnection& before);

   // ---- RTP both ways (RtpRelay.cpp) ----
   // An "RTP0" packet from the tunnel, tag included: each block's datagram goes to its phone.
   void sendRtpToLocal(const resip::Data& packet);
   // Hands the pending "RTP0" packet to the tunnel's queue when it holds a block.
   void flushRtp();
   // Reads what a ready socket holds and packs it (the RTP thread's step for one socket).
   void receive(RtpSocket& socket, const resip::FdSet& readSet);
   // The RTP thread's body; returns once `stop` is set, at once when there is no flag to watch.
   void rtpLoop(const std::atomic<bool>* stop);

   // Complete "RTP0" packets for the tunnel, in the order they were filled.
   PacketHandOff& toTunnel() { return outgoing; }

 private:
   friend class RtpSocket;
   friend struct MediaRelayInspector;

   // The bodies of the public operations, `mutex` held.
   void findLoopbackLocked(RtpMediumConnection& connection);
   RtpSocket* pickRtpSocketLocked(std::uint32_t ip);
   void placeOnSocket(const std::shared_ptr<RtpMediumConnection>& connection);
   // Completes `rtpOut` into `packed` when it holds a block; `mutex` held.
   void flushLocked();
   // Hands the packed packets on, in order, after releasing `mutex` (held by `lock`).
   void handOffPacked(std::unique_lock<std::mutex>& lock);
   // Reads what the socket holds without the lock, then packs it under the lock; how many it read.
   int readAndPack(RtpSocket& socket);
   void noteMappingsChanged() { mappingsChanged.fetch_add(1, std::memory_order_release); }

   // Never resized once media is registered: media connections point at the elements.
   std::vector<RtpSocket> sockets;
   // The phones' media addresses; weak, the call sessions and the socket tables own the connections.
   std::map<PackedAddress, std::weak_ptr<RtpMediumConnection>> localMedia;
   // Forward loopbacks: tunnel-side media address -> the local phone address paired with it.
   std::map<PackedAddress, PackedAddress> loopbacks;
   // The outgoing "RTP0" packet being filled: the tag, then the blocks since the last flush.
   resip::Data rtpOut;
   // Complete "RTP0" packets in the order they were filled; the slots keep their buffers.
   struct PacketBatch
   {
      std::vector<resip::Data> packets;
      std::size_t count = 0;
      // The next free slot, emptied.
      resip::Data& next();
   };
   // Filled under `mutex`.
   PacketBatch packed;
   // Being handed on, under `handOffOrder` alone: the tunnel's send never runs under `mutex`.
   PacketBatch handing;
   std::mutex mutex;
   // Taken under `mutex` and held past it while packets are handed on, so they leave in the order
   // they were completed whichever thread hands them.
   std::mutex handOffOrder;
   // Moves on whenever a mapping table changes, so the RTP thread changes its wait set only then.
   std::atomic<std::uint32_t> mappingsChanged{0};
   PacketHandOff outgoing;
   std::thread rtpThread;
   // "RTP0" packets from the tunnel with blocks for no registered phone: a line per packet at the
   // most, the first then a count every 10 s. Only the run loop relays toward the phones.
   resip::LogThrottle rtpForNobody;
};

}  // namespace ovt
