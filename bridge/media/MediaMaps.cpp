// The media maps: `localMedia` (phone address -> the connection serving it, weakly), `loopbacks`
// (tunnel-side address -> the local phone it is paired with), and the choice of an RTP socket for each
// connection. The SDP code registers, moves and unregisters a call's connections here.
#include <limits>

#include "bridge/media/MediaRelay.h"
#include "bridge/media/RtpMediumConnection.h"
#include "resip/rutil/DnsUtil.h"
#include "service/Logging.h"

namespace ovt
{
namespace
{
// A socket's score counts this many times more for a stream of the same phone than for any stream.
constexpr std::uint32_t SamePhoneWeight = 128;

bool refersTo(const std::weak_ptr<RtpMediumConnection>& reference,
              const std::shared_ptr<RtpMediumConnection>& connection)
{
   return !reference.owner_before(connection) && !connection.owner_before(reference);
}

// Erases the entry at `key` only when it is this connection's: a phone that reuses its address on a
// new call keeps that call's entry when the old call's connection goes.
void eraseOwnEntry(std::map<PackedAddress, std::weak_ptr<RtpMediumConnection>>& localMedia, PackedAddress key,
                   const std::shared_ptr<RtpMediumConnection>& connection)
{
   const auto entry = localMedia.find(key);
   if (entry != localMedia.end() && refersTo(entry->second, connection))
   {
      localMedia.erase(entry);
   }
}
}  // namespace

void MediaRelay::registerLocalMedia(const std::shared_ptr<RtpMediumConnection>& connection, const resip::Data& callId)
{
   const std::lock_guard<std::mutex> lock(mutex);
   OVT_LOG(LogLevel::Notice,
           "Registering local media " << connection->text() << " for call " << callId);
   localMedia[connection->localKey()] = connection;

   if (connection->partnerIp != 0)
   {
      const PackedAddress partnerKey = connection->partnerKey();
      const auto entry = localMedia.find(partnerKey);
      if (entry == localMedia.end())
      {
         OVT_LOG(LogLevel::Warning, "MC is not found for " << addressText(partnerKey));
      }
      else if (const std::shared_ptr<RtpMediumConnection> partner = entry->second.lock())
      {
         partner->partnerIp = connection->localIp;
         partner->partnerPort = connection->localPort;
         OVT_LOG(LogLevel::Debug, "Loopback closed: " << connection->text() << " <--> " << partner->text());
      }
      else
      {
         OVT_LOG(LogLevel::Warning, "MC is terminated for " << addressText(partnerKey));
         localMedia.erase(entry);
      }
   }

   if (connection->socket == nullptr)
   {
      placeOnSocket(connection);
   }
}

void MediaRelay::registerRemoteMedia(const std::shared_ptr<RtpMediumConnection>& connection, const resip::Data& callId,
                                 const resip::Data& phoneAddress)
{
   const std::lock_guard<std::mutex> lock(mutex);
   OVT_LOG(LogLevel::Notice,
           "Registering remote media " << connection->text() << " for call " << callId);
   findLoopbackLocked(*connection);
   if (connection->socket != nullptr)
   {
      return;
   }
   // The phone's port comes with the phone's SDP; until then the socket learns it from the first datagram.
   in_addr phoneIp{};
   connection->localIp = resip::DnsUtil::inet_pton(phoneAddress, phoneIp) ? phoneIp.s_addr : 0;
   placeOnSocket(connection);
}

void MediaRelay::placeOnSocket(const std::shared_ptr<RtpMediumConnection>& connection)
{
   connection->socket = pickRtpSocketLocked(connection->localIp);
   if (connection->socket != nullptr)
   {
      connection->socket->addMapping(connection);
   }
}

void MediaRelay::findLoopback(RtpMediumConnection& connection)
{
   const std::lock_guard<std::mutex> lock(mutex);
   findLoopbackLocked(connection);
}

void MediaRelay::findLoopbackLocked(RtpMediumConnection& connection)
{
   const PackedAddress remoteKey = connection.remoteKey();
   const auto entry = loopbacks.find(remoteKey);
   if (entry == loopbacks.end())
   {
      OVT_LOG(LogLevel::Debug, "Loopback for key " << keyText(remoteKey) << " is not found");
      return;
   }
   connection.partnerIp = packedIp(entry->second);
   connection.partnerPort = packedPort(entry->second);
   OVT_LOG(LogLevel::Debug, "Found loopback mapping for key " << addressText(entry->first) << " -> "
                                                              << addressText(entry->second));
   // Each announced loopback pairs one stream.
   loopbacks.erase(entry);
}

void MediaRelay::resetMapping(const std::shared_ptr<RtpMediumConnection>& connection, std::uint32_t ip,
                          std::uint16_t port)
{
   const std::lock_guard<std::mutex> lock(mutex);
   OVT_LOG(LogLevel::Notice,
           "Resetting mapping for " << connection->text() << " to " << addressText(packAddress(port, ip)));
   if (ip == 0)
   {
      ip = connection->localIp;
      OVT_LOG(LogLevel::Notice, "Assuming local IP:port as " << addressText(packAddress(port, ip)));
   }
   // The table is keyed by the phone's address: out under the old one, in again under the new one.
   if (connection->socket != nullptr)
   {
      connection->socket->removeMapping(connection);
   }
   const PackedAddress oldKey = connection->localKey();
   connection->localIp = ip;
   connection->localPort = port;
   if (connection->socket != nullptr)
   {
      connection->socket->addMapping(connection);
   }
   const PackedAddress newKey = connection->localKey();
   if (newKey != oldKey)
   {
      // The phone has yet to send from its new address.
      connection->heardFromSdpPort = false;
      eraseOwnEntry(localMedia, oldKey, connection);
      localMedia[newKey] = connection;
   }
}

void MediaRelay::unregisterMedia(const std::shared_ptr<RtpMediumConnection>& connection)
{
   const std::lock_guard<std::mutex> lock(mutex);
   eraseOwnEntry(localMedia, connection->localKey(), connection);

   const auto loopback = loopbacks.find(connection->remoteKey());
   if (loopback != loopbacks.end() && loopback->second == connection->partnerKey())
   {
      OVT_LOG(LogLevel::Debug, "Removing loopback mapping " << addressText(loopback->first) << " -> "
                                                            << addressText(loopback->second));
      loopbacks.erase(loopback);
   }

   if (connection->socket != nullptr)
   {
      connection->socket->removeMapping(connection);
      connection->socket = nullptr;
   }
}

void MediaRelay::addForwardLoopback(const LoopbackPair& pair)
{
   const std::lock_guard<std::mutex> lock(mutex);
   // Keyed by the tunnel side's media address (the second); the value is the local phone paired with it.
   loopbacks[pair.second] = pair.first;
   OVT_LOG(LogLevel::Notice, "Forward loopback registered for key " << keyText(pair.second) << ": "
                                                                    << addressText(pair.second) << " <=> "
                                                                    << addressText(pair.first));
}

RtpSocket* MediaRelay::pickRtpSocket(std::uint32_t ip)
{
   const std::lock_guard<std::mutex> lock(mutex);
   return pickRtpSocketLocked(ip);
}

RtpSocket* MediaRelay::pickRtpSocketLocked(std::uint32_t ip)
{
   RtpSocket* best = nullptr;
   std::uint32_t bestScore = std::numeric_limits<std::uint32_t>::max();
   for (RtpSocket& socket : sockets)
   {
      const std::uint32_t score = SamePhoneWeight * static_cast<std::uint32_t>(socket.getMappings().count(ip)) +
                                  static_cast<std::uint32_t>(socket.getMappings().size());
      if (score == 0)
      {
         return &socket;
      }
      if (best == nullptr || score < bestScore)
      {
         best = &socket;
         bestScore = score;
      }
   }
   return best;
}

}  // namespace ovt
