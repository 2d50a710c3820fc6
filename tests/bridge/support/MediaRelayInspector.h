// What the tests look at and arrange inside a bridge's media relay: its sockets, maps and pending
// "RTP0" packet. Used while the RTP thread is not running, except pendingRtp, which takes the lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "BridgeTestAccess.h"
#include "bridge/Bridge.h"
#include "bridge/media/MediaRelay.h"

namespace ovt
{
struct MediaRelayInspector
{
   static std::vector<RtpSocket>& sockets(MediaRelay& relay) { return relay.sockets; }
   static std::map<PackedAddress, std::weak_ptr<RtpMediumConnection>>& localMedia(MediaRelay& relay)
   {
      return relay.localMedia;
   }
   static std::map<PackedAddress, PackedAddress>& loopbacks(MediaRelay& relay) { return relay.loopbacks; }
   static resip::Data& rtpOut(MediaRelay& relay) { return relay.rtpOut; }
   static resip::Data pendingRtp(MediaRelay& relay)
   {
      const std::lock_guard<std::mutex> lock(relay.mutex);
      return relay.rtpOut;
   }
   static bool threadStarted(const MediaRelay& relay) { return relay.rtpThread.joinable(); }
};
}  // namespace ovt

namespace mediaprobe
{
inline ovt::MediaRelay& relayOf(ovt::Bridge& bridge) { return ovt::BridgeTestAccess::media(bridge); }
inline std::vector<ovt::RtpSocket>& rtpSockets(ovt::Bridge& bridge)
{
   return ovt::MediaRelayInspector::sockets(relayOf(bridge));
}
inline std::map<ovt::PackedAddress, std::weak_ptr<ovt::RtpMediumConnection>>& localMedia(ovt::Bridge& bridge)
{
   return ovt::MediaRelayInspector::localMedia(relayOf(bridge));
}
inline std::map<ovt::PackedAddress, ovt::PackedAddress>& loopbacks(ovt::Bridge& bridge)
{
   return ovt::MediaRelayInspector::loopbacks(relayOf(bridge));
}
inline resip::Data& rtpOut(ovt::Bridge& bridge) { return ovt::MediaRelayInspector::rtpOut(relayOf(bridge)); }
// A copy taken under the relay's lock, for a test whose RTP thread runs.
inline resip::Data pendingRtp(ovt::Bridge& bridge) { return ovt::MediaRelayInspector::pendingRtp(relayOf(bridge)); }
inline bool rtpThreadStarted(ovt::Bridge& bridge) { return ovt::MediaRelayInspector::threadStarted(relayOf(bridge)); }
}  // namespace mediaprobe
