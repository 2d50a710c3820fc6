// libFuzzer target: a "FWLP" or "PLBK" packet from the tunnel, tag included.
// readLoopbackPair must give both addresses exactly when the packet holds twenty bytes, each as the
// wire carries it (family taken as 2, then port and address as they stand). The bridge then takes the
// packet (onTunnelPacket): a forward loopback is recorded under its second address, pairs the next
// stream whose tunnel-side address that is, and is used up by it; a notice records nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "FuzzSupport.h"
#include "bridge/media/LoopbackPacket.h"
#include "bridge/media/RtpMediumConnection.h"
#include "tests/bridge/support/BridgeTestAccess.h"
#include "tests/bridge/support/MediaRelayInspector.h"
#include "tunnel/framing/PacketTag.h"

namespace
{

constexpr std::size_t FirstAddressOffset = 4;
constexpr std::size_t SecondAddressOffset = 12;

// Bytes 2 to 7 of a packed address (port, then IPv4 address) are the wire's bytes 2 to 7.
bool matchesWire(ovt::PackedAddress address, const std::uint8_t* wire)
{
   if ((address & 0xffff) != 2)
   {
      return false;
   }
   for (unsigned index = 2; index < 8; ++index)
   {
      if (((address >> (8 * index)) & 0xff) != wire[index])
      {
         return false;
      }
   }
   return true;
}

void checkRead(const std::uint8_t* bytes, const std::optional<ovt::LoopbackPair>& pair, std::size_t size)
{
   if (pair.has_value() != (size >= ovt::LoopbackPacketSize))
   {
      std::abort();
   }
   if (pair && (!matchesWire(pair->first, bytes + FirstAddressOffset) ||
                !matchesWire(pair->second, bytes + SecondAddressOffset)))
   {
      std::abort();
   }
}

void checkForwardLoopback(ovt::Bridge& bridge, const ovt::LoopbackPair& pair)
{
   const auto& loopbacks = mediaprobe::loopbacks(bridge);
   const auto recorded = loopbacks.find(pair.second);
   if (loopbacks.size() != 1 || recorded == loopbacks.end() || recorded->second != pair.first)
   {
      std::abort();
   }
   ovt::RtpMediumConnection stream;
   ovt::MediaRelay& relay = ovt::BridgeTestAccess::media(bridge);
   relay.setRemoteAddress(stream, ovt::packedIp(pair.second), ovt::packedPort(pair.second), 0);
   relay.findLoopback(stream);
   if (stream.partnerKey() != pair.first || !mediaprobe::loopbacks(bridge).empty())
   {
      std::abort();
   }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzz::logEverythingToNowhere();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
   resip::Data packet(bytes, size);
   const std::optional<ovt::LoopbackPair> pair = ovt::readLoopbackPair(packet);
   checkRead(bytes, pair, size);

   const bool forward = ovt::hasTag(packet, "FWLP");
   if (!forward && !ovt::hasTag(packet, "PLBK"))
   {
      return 0;
   }
   static const std::unique_ptr<ovt::Bridge> bridge = fuzz::makeBridge();
   mediaprobe::loopbacks(*bridge).clear();
   bridge->onTunnelPacket(packet);
   if (forward && pair)
   {
      checkForwardLoopback(*bridge, *pair);
   }
   else if (!mediaprobe::loopbacks(*bridge).empty())
   {
      std::abort();  // a notice, or a packet too short, records nothing
   }
   return 0;
}
