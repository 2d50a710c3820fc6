// libFuzzer target: an "RTP0" packet from the tunnel, tag included.
// PackedRtpReader must walk it in a bounded number of steps and hand out only blocks that lie inside
// it; a long-form block without flags must be byte for byte what appendPackedRtpBlock writes for its
// destination and datagram. Then the bridge's own walk (sendRtpToLocal) takes the packet, with one
// phone registered whose connection has no socket and one whose connection has ended, so that its
// look-ups both hit and miss without a datagram being sent.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzSupport.h"
#include "bridge/media/PackedRtp.h"
#include "bridge/media/RtpMediumConnection.h"
#include "tests/bridge/support/BridgeTestAccess.h"
#include "tests/bridge/support/MediaRelayInspector.h"

namespace
{

// 127.0.0.20:5004 and 127.0.0.21:5006 as the wire holds them (the seeds address both).
const std::uint8_t LivePhoneBytes[8] = {2, 0, 0x13, 0x8c, 127, 0, 0, 20};
const std::uint8_t EndedPhoneBytes[8] = {2, 0, 0x13, 0x8e, 127, 0, 0, 21};

// Reserved bits, both flags and the form: the bits of the header word above the size.
constexpr std::uint8_t HighBitsOfSecondByte = 0xf8;

void checkWalk(const resip::Data& packet)
{
   ovt::PackedRtpReader reader = ovt::PackedRtpReader::overPacket(packet);
   const std::uint8_t* const areaEnd = reader.data + reader.totalLength;
   std::uint32_t blocks = 0;
   while (reader.next())
   {
      if (++blocks > reader.totalLength / ovt::PackedRtpMinBlockSize)
      {
         std::abort();  // every block takes at least eight bytes
      }
      const std::uint8_t* const block = reader.data + reader.offset;
      if (reader.blockSize < ovt::PackedRtpMinBlockSize || reader.datagram() < block ||
          reader.datagram() + reader.datagramLength() > areaEnd)
      {
         std::abort();
      }
      if (reader.shortForm || (block[1] & HighBitsOfSecondByte) != 0)
      {
         continue;
      }
      resip::Data written;
      if (!ovt::appendPackedRtpBlock(written, reader.destination, reinterpret_cast<const char*>(reader.datagram()),
                                     reader.datagramLength()) ||
          written != resip::Data(block, reader.blockSize))
      {
         std::abort();
      }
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
   const resip::Data packet(bytes, size);
   checkWalk(packet);

   static const std::unique_ptr<ovt::Bridge> bridge = fuzz::makeBridge();
   static const auto liveConnection = std::make_shared<ovt::RtpMediumConnection>();
   const ovt::PackedAddress livePhone = ovt::packAddressFromWire(LivePhoneBytes);
   auto& localMedia = mediaprobe::localMedia(*bridge);
   localMedia.clear();
   localMedia[livePhone] = liveConnection;
   localMedia[ovt::packAddressFromWire(EndedPhoneBytes)] = std::make_shared<ovt::RtpMediumConnection>();
   ovt::BridgeTestAccess::media(*bridge).sendRtpToLocal(packet);
   if (localMedia.count(livePhone) != 1)
   {
      std::abort();  // a live phone's entry never goes with a packet
   }
   return 0;
}
