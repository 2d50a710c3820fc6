// The RTP relay both ways. Phone to tunnel: the RTP thread (rtpLoop) waits on the sockets that carry
// mappings, reads what each ready socket holds without the lock, packs it into `rtpOut` under the lock,
// and the packets it completed are then written into the tunnel's idle plain link or queued for the run
// loop, under the hand-off's order lock alone. Tunnel to phone: sendRtpToLocal walks an "RTP0" packet,
// finds each block's socket under the lock and sends the datagrams to the phones after it. The lock is
// never held while waiting or sending, so the run loop never waits for a send of the RTP thread.
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/media/MediaGathering.h"
#include "bridge/media/MediaRelay.h"
#include "bridge/media/PackedRtp.h"
#include "bridge/media/RtpMediumConnection.h"
#include "bridge/media/RtpWaitSet.h"
#include "service/Logging.h"

namespace ovt
{
namespace
{
// The longest the RTP thread waits before it looks at the stop flag and the socket array again.
constexpr unsigned long RtpWaitMs = 200;
// The "RTP0" packet goes to the tunnel's queue once it holds more than this.
constexpr std::size_t RtpOutFlushSize = 1000;

// The blocks of a tunnel's packet on their way to the phones: each datagram with its destination, and
// beside it the socket it leaves from.
struct Deliveries
{
   std::vector<RtpSocket*> sockets;
   std::vector<RtpSocket::OutgoingDatagram> datagrams;

   void clear()
   {
      sockets.clear();
      datagrams.clear();
   }
};
}  // namespace

void MediaRelay::sendRtpToLocal(const resip::Data& packet)
{
   // Only the run-loop thread relays toward the phones; the lists keep their capacity between packets.
   static thread_local Deliveries deliveries;
   deliveries.clear();
   // The first block of the packet that no phone takes; the packet's one line names it.
   bool nobodyFound = false;
   PackedAddress firstForNobody = 0;
   {
      const std::lock_guard<std::mutex> lock(mutex);
      PackedRtpReader reader = PackedRtpReader::overPacket(packet);
      // Each block is at least eight bytes long, so the walk ends within the packet.
      while (reader.next())
      {
         const auto entry = localMedia.find(reader.destination);
         if (entry == localMedia.end())
         {
            // Only this block is lost: the others in the packet belong to other calls.
            if (!nobodyFound)
            {
               nobodyFound = true;
               firstForNobody = reader.destination;
            }
            continue;
         }
         const std::shared_ptr<RtpMediumConnection> connection = entry->second.lock();
         if (!connection)
         {
            localMedia.erase(entry);
            continue;
         }
         if (connection->socket == nullptr)
         {
            continue;
         }
         deliveries.sockets.push_back(connection->socket);
         deliveries.datagrams.push_back(RtpSocket::OutgoingDatagram{
            reinterpret_cast<const char*>(reader.datagram()), reader.datagramLength(), toSockaddr(reader.destination)});
      }
   }
   // The sockets outlive every connection on them: the array is never resized once media is mapped.
   // Each run of blocks for one socket goes out together, in the packet's order.
   const std::size_t count = deliveries.sockets.size();
   for (std::size_t first = 0, next = 0; first < count; first = next)
   {
      while (next < count && deliveries.sockets[next] == deliveries.sockets[first])
      {
         ++next;
      }
      deliveries.sockets[first]->sendAll(&deliveries.datagrams[first], next - first);
   }
   if (!nobodyFound)
   {
      return;
   }
   if (const resip::LogThrottle::Admission admission = rtpForNobody.admit())
   {
      OVT_LOG(LogLevel::Err,
              "Has no registered RTP session for local destination " << addressText(firstForNobody) << admission);
   }
}

resip::Data& MediaRelay::PacketBatch::next()
{
   if (count == packets.size())
   {
      packets.emplace_back();
   }
   resip::Data& packet = packets[count++];
   packet.clear();
   return packet;
}

void MediaRelay::flushRtp()
{
   std::unique_lock<std::mutex> lock(mutex);
   flushLocked();
   handOffPacked(lock);
}

void MediaRelay::flushLocked()
{
   if (rtpOut.size() <= PacketTagSize)
   {
      return;
   }
   OVT_LOG(LogLevel::Debug, "Sending " << rtpOut.size() << " bytes of RTP to tunnel");
   // The slot's cleared buffer becomes the next packet's, so a steady stream allocates nothing.
   resip::Data& packet = packed.next();
   std::swap(packet, rtpOut);
   rtpOut.clear();
   rtpOut += RtpPacketTag;
}

void MediaRelay::handOffPacked(std::unique_lock<std::mutex>& lock)
{
   if (packed.count == 0)
   {
      return;
   }
   // Taken before `mutex` goes, so packets completed later are handed on after these.
   const std::lock_guard<std::mutex> order(handOffOrder);
   std::swap(packed, handing);
   lock.unlock();
   // Whatever happens to the packets (sent, queued, or lost to an exception), their slots are free again.
   struct Emptied
   {
      PacketBatch& batch;
      ~Emptied() { batch.count = 0; }
   } emptied{handing};
   // Written to the tunnel now, all in one write, or queued for the run loop, which sends or drops
   // each and logs a drop itself.
   outgoing.push(handing.packets.data(), handing.count);
}

void MediaRelay::receive(RtpSocket& socket, const resip::FdSet& readSet)
{
   if (socket.isOpen() && readSet.readyToRead(socket.getSock()))
   {
      readAndPack(socket);
   }
}

int MediaRelay::readAndPack(RtpSocket& socket)
{
   static thread_local RtpSocket::ReceiveBatch batch;
   // The read needs no lock: the socket stays open as long as the thread runs.
   const int count = socket.readBatch(batch);
   if (count <= 0)
   {
      return 0;
   }
   std::unique_lock<std::mutex> lock(mutex);
   for (int index = 0; index < count; ++index)
   {
      const std::size_t length = batch.messages[index].msg_len;
      const RtpMediumConnection* connection = socket.acceptDatagram(length, batch.sources[index]);
      if (connection == nullptr)
      {
         continue;
      }
      appendPackedRtpBlock(rtpOut, connection->remoteKey(), batch.buffers[index], length);
      if (rtpOut.size() > RtpOutFlushSize)
      {
         flushLocked();
      }
   }
   handOffPacked(lock);
   return count;
}

void MediaRelay::rtpLoop(const std::atomic<bool>* stop)
{
   RtpWaitSet waitSet;
   std::chrono::steady_clock::time_point lastWakeUp;
   while (stop != nullptr && !stop->load())
   {
      if (!waitSet.isCurrent(mappingsChanged.load(std::memory_order_acquire)))
      {
         const std::lock_guard<std::mutex> lock(mutex);
         waitSet.rebuild(sockets, mappingsChanged.load(std::memory_order_acquire));
      }
      if (waitSet.empty())
      {
         std::this_thread::sleep_for(std::chrono::milliseconds(RtpWaitMs));
         continue;
      }
      if (!waitSet.wait(RtpWaitMs))
      {
         continue;
      }
      const auto wokeUp = std::chrono::steady_clock::now();
      int datagrams = 0;
      waitSet.forEachReady([this, &datagrams](RtpSocket& socket) { datagrams += readAndPack(socket); });
      // What this pass read goes out now (the blocks of every socket read in it share one packet): a
      // stream that flows one way only, or a low-rate codec, would otherwise wait up to a second for
      // the run loop's pass or for a thousand bytes, which a voice call cannot afford.
      flushRtp();
      if (MediaGathering::dense(datagrams, wokeUp - lastWakeUp))
      {
         std::this_thread::sleep_for(MediaGathering::GatherFor);
      }
      lastWakeUp = wokeUp;
   }
   OVT_LOG(LogLevel::Notice, "** RTP thread exits");
}

}  // namespace ovt
