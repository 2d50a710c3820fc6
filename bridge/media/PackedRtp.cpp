// Writing and walking the packed RTP blocks of "RTP0" packets. Every field is put together from its
// bytes with shifts; the reader checks that a header and its whole block lie inside the area before
// it reads them.
#include "bridge/media/PackedRtp.h"

#include <sstream>

#include "service/HexDump.h"
#include "service/Logging.h"

namespace ovt
{
namespace
{
constexpr std::uint16_t SizeMask = 0x07ff;
constexpr std::uint16_t ShortFormBit = 0x8000;
constexpr std::uint16_t Flag14Bit = 0x4000;
constexpr std::uint16_t Flag13Bit = 0x2000;
// Bits 11 to 15: the reserved bits, both flags and the form.
constexpr std::uint16_t HighBits = 0xf800;
constexpr unsigned ShortIndexShift = 5;

std::uint16_t readLittleEndian16(const std::uint8_t* bytes)
{
   return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::string lowerHex(unsigned value)
{
   std::ostringstream text;
   text << std::hex << value;
   return text.str();
}
}  // namespace

bool appendPackedRtpBlock(resip::Data& packet, PackedAddress destination, const char* datagram, std::size_t length)
{
   if (length > PackedRtpMaxDatagram)
   {
      return false;
   }
   const std::size_t blockSize = length + PackedRtpLongHeaderSize;
   char header[PackedRtpLongHeaderSize];
   header[0] = static_cast<char>(blockSize & 0xff);
   header[1] = static_cast<char>(blockSize >> 8);
   // Bytes 2 to 7 of the packed address are the port and the address as the wire carries them.
   for (int index = 2; index < PackedRtpLongHeaderSize; ++index)
   {
      header[index] = static_cast<char>(destination >> (8 * index));
   }
   packet.append(header, sizeof(header));
   packet.append(datagram, length);
   return true;
}

PackedRtpReader::PackedRtpReader(const std::uint8_t* blocks, std::uint32_t length) : totalLength(length), data(blocks)
{
}

PackedRtpReader PackedRtpReader::overPacket(const resip::Data& packet)
{
   if (packet.size() <= PacketTagSize)
   {
      return PackedRtpReader(nullptr, 0);
   }
   // A tunnel packet is at most 65535 bytes, well inside 32 bits.
   return PackedRtpReader(reinterpret_cast<const std::uint8_t*>(packet.data()) + PacketTagSize,
                          static_cast<std::uint32_t>(packet.size() - PacketTagSize));
}

bool PackedRtpReader::next()
{
   offset += blockSize;
   if (offset >= totalLength)
   {
      return false;
   }
   if (!fits(2))
   {
      blockSize = 0;
      return invalid("truncated block header");
   }
   const std::uint16_t word = readLittleEndian16(data + offset);
   blockSize = word & SizeMask;
   shortForm = (word & ShortFormBit) != 0;
   flag14 = (word & Flag14Bit) != 0;
   flag13 = (word & Flag13Bit) != 0;
   if (blockSize < PackedRtpMinBlockSize)
   {
      return invalid("invalid block size = " + std::to_string(blockSize));
   }
   // The header lies inside the block, since every block has at least eight bytes.
   if (!fits(blockSize))
   {
      return invalid("block size = " + std::to_string(blockSize) + " reaches past the end");
   }

   if (shortForm)
   {
      destination = 0;
      index = static_cast<std::uint16_t>(readLittleEndian16(data + offset + 2) >> ShortIndexShift);
      headerSize = PackedRtpShortHeaderSize;
   }
   else
   {
      destination = packAddressFromWire(data + offset);
      index = 0;
      headerSize = PackedRtpLongHeaderSize;
   }
   OVT_LOG(LogLevel::Debug, "RTP block, offs " << lowerHex(offset) << " (" << totalLength << "), size=" << blockSize
                                               << ", hdrsize=" << headerSize << ", dest=" << addressText(destination));
   if ((word & HighBits) != 0)
   {
      OVT_LOG(LogLevel::Debug, "Flags: " << lowerHex(word >> 8));
   }
   return true;
}

bool PackedRtpReader::invalid(const std::string& reason)
{
   OVT_LOG(LogLevel::Err,
           "Invalid packed RTP at offset " << offset << ", total length " << totalLength << ": " << reason);
   OVT_LOG(LogLevel::Err, "Dump:\r\n--------\r\n" << hexDump(data, static_cast<std::int32_t>(totalLength)));
   // The walk is over: a further next() only reports the end.
   offset = totalLength;
   blockSize = 0;
   return false;
}

}  // namespace ovt
