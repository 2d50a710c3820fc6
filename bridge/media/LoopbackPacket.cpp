// Reading the two addresses of a "FWLP" or "PLBK" packet; see LoopbackPacket.h.
#include "bridge/media/LoopbackPacket.h"

#include <cstdint>

namespace ovt
{

namespace
{

constexpr std::size_t FirstAddressOffset = 4;
constexpr std::size_t SecondAddressOffset = 12;

}  // namespace

std::optional<LoopbackPair> readLoopbackPair(const resip::Data& packet)
{
   if (packet.size() < LoopbackPacketSize)
   {
      return std::nullopt;
   }
   const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet.data());
   return LoopbackPair{packAddressFromWire(bytes + FirstAddressOffset),
                       packAddressFromWire(bytes + SecondAddressOffset)};
}

}  // namespace ovt
