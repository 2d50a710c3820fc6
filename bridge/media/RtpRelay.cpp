// The RTP relay both ways. Phone to tunnel: the RTP thread (rtpLoop) waits on the sockets that carry
// mappings, lets each ready socket pack its datagram into `rtpOut`, and flushRtp hands the packet to
// the tunnel. Tunnel to phone: sendRtpToLocal walks an "RTP0" packet and sends each block's datagram
// from its connection's socket to the phone. The mutex is never held while the thread waits.
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "bridge/Bridge.h"
#include "bridge/media/PackedRtp.h"
#include "bridge/media/RtpMediumConnection.h"
#include "service/Logging.h"

namespace ovt
{
namespace
{
// The longest the RTP thread waits before it looks at the stop flag and the socket array again.
constexpr unsigned long RtpWaitMs = 200;
}  // namespace

void Bridge::sendRtpToLocal(const resip::Data& packet)
{
   const std::lock_guard<std::recursive_mutex> lock(mutex);
   PackedRtpReader reader = PackedRtpReader::overPacket(packet);
   // The first block of the packet that no phone takes; the packet's one line names it.
   bool nobodyFound = false;
   PackedAddress firstForNobody = 0;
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
      connection->socket->sendTo(reinterpret_cast<const char*>(reader.datagram()), reader.datagramLength(),
                                 toSockaddr(reader.destination));
   }
   if (nobodyFound)
   {
      if (const resip::LogThrottle::Admission admission = inputLogLimits.rtpForNobody.admit())
      {
         OVT_LOG(LogLevel::Err,
                 "Has no registered RTP session for local destination " << addressText(firstForNobody) << admission);
      }
   }
}

void Bridge::flushRtp()
{
   const std::lock_guard<std::recursive_mutex> lock(mutex);
   if (rtpOut.size() <= PacketTagSize)
   {
      return;
   }
   OVT_LOG(LogLevel::Debug, "Sending " << rtpOut.size() << " bytes of RTP to tunnel");
   // The tunnel sends or drops the packet and logs a drop itself; without one (a bridge that was
   // never started) the blocks are dropped here.
   if (tunnel)
   {
      tunnel->send(rtpOut);
   }
   rtpOut = RtpPacketTag;
}

namespace
{
// The RTP sockets that carry mappings, as the RTP thread waits on them; kept between passes and made
// anew only when a mapping table has changed.
class RtpWaitSet
{
 public:
   // True when some socket carries a mapping.
   bool refresh(Bridge& bridge)
   {
      const std::uint32_t changes = bridge.rtpMappingsChanged.load(std::memory_order_acquire);
      if (!built || changes != seenChanges)
      {
         const std::lock_guard<std::recursive_mutex> lock(bridge.mutex);
         seenChanges = bridge.rtpMappingsChanged.load(std::memory_order_acquire);
         count = 0;
         for (const RtpSocket& socket : bridge.rtpSockets)
         {
            if (!socket.mappings.empty() && socket.isOpen() && count < watched.size() && !isWatched(socket.sock))
            {
               watched[count++] = pollfd{socket.sock, POLLIN, 0};
            }
         }
         built = true;
      }
      return count > 0;
   }

   // Waits for a readable socket; the ready ones, or an empty set after a time-out or an error.
   resip::FdSet wait(unsigned long milliseconds)
   {
      resip::FdSet ready;
      if (::poll(watched.data(), count, static_cast<int>(milliseconds)) > 0)
      {
         for (nfds_t index = 0; index < count; ++index)
         {
            if (watched[index].revents != 0)
            {
               ready.setRead(watched[index].fd);
            }
         }
      }
      return ready;
   }

 private:
   bool isWatched(int fd) const
   {
      return std::any_of(watched.begin(), watched.begin() + count, [fd](const pollfd& entry) { return entry.fd == fd; });
   }

   // Twice the most RTP sockets a bridge has.
   std::array<pollfd, 64> watched{};
   nfds_t count = 0;
   std::uint32_t seenChanges = 0;
   bool built = false;
};
}  // namespace

void Bridge::rtpLoop(const std::atomic<bool>* stop)
{
   RtpWaitSet waitSet;
   while (stop != nullptr && !stop->load())
   {
      if (!waitSet.refresh(*this))
      {
         std::this_thread::sleep_for(std::chrono::milliseconds(RtpWaitMs));
         continue;
      }
      const resip::FdSet ready = waitSet.wait(RtpWaitMs);
      if (ready.read.count() == 0)
      {
         continue;
      }
      const std::lock_guard<std::recursive_mutex> lock(mutex);
      for (RtpSocket& socket : rtpSockets)
      {
         socket.receive(ready);
      }
      // What this pass read goes out now (the blocks of every socket read in it share one packet): a
      // stream that flows one way only, or a low-rate codec, would otherwise wait up to a second for
      // the run loop's pass or for a thousand bytes, which a voice call cannot afford.
      flushRtp();
   }
   OVT_LOG(LogLevel::Notice, "** RTP thread exits");
}

}  // namespace ovt
