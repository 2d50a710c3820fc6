// Packed RTP blocks, the body of an "RTP0" tunnel packet: blocks back to back after the four tag
// bytes, no count. The header word is little-endian; port and address are in network order.
//
//   long form (bit 15 = 0)                      short form (bit 15 = 1)
//   0      2      4              8              0      2             4
//   +------+------+--------------+---------     +------+-------------+---------
//   | word | port | IPv4 address | datagram     | word | index << 5  | datagram
//   +------+------+--------------+---------     +------+-------------+---------
//
//   word: bits 0-10 block size with its header (8..2047), 11-12 reserved, 13 and 14 flags, 15 form.
//
// The bridge writes long-form blocks toward the tunnel; PackedRtpReader walks a received packet and
// never reads outside it. A short-form block carries no address, so it names no destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/media/PackedAddress.h"
#include "resip/rutil/Data.h"
#include "tunnel/framing/PacketTag.h"

namespace ovt
{

// The tag of the packets that carry blocks.
constexpr const char* RtpPacketTag = "RTP0";
constexpr std::uint16_t PackedRtpLongHeaderSize = 8;
constexpr std::uint16_t PackedRtpShortHeaderSize = 4;
constexpr std::uint16_t PackedRtpMinBlockSize = 8;
// The 11-bit size field.
constexpr std::uint16_t PackedRtpMaxBlockSize = 2047;
constexpr std::size_t PackedRtpMaxDatagram = PackedRtpMaxBlockSize - PackedRtpLongHeaderSize;

// Appends one long-form block (flags 0) addressed to `destination`. False, and nothing appended, for a
// datagram longer than PackedRtpMaxDatagram, which the size field cannot carry.
bool appendPackedRtpBlock(resip::Data& packet, PackedAddress destination, const char* datagram, std::size_t length);

class PackedRtpReader
{
 public:
   // Over a block area (the packet after its tag); the bytes must outlive the reader.
   PackedRtpReader(const std::uint8_t* blocks, std::uint32_t length);
   // Over a whole "RTP0" packet, tag included; a packet of four bytes or fewer holds no block.
   static PackedRtpReader overPacket(const resip::Data& packet);

   // Moves to the next block; false at the end of the area or at a block that is invalid or does not
   // fit in it (logged), after which the reader is not used again.
   bool next();

   const std::uint8_t* datagram() const { return data + offset + headerSize; }
   std::uint32_t datagramLength() const { return static_cast<std::uint32_t>(blockSize - headerSize); }

   std::uint32_t totalLength = 0;
   std::uint32_t offset = 0;
   const std::uint8_t* data = nullptr;
   std::uint16_t blockSize = 0;
   std::uint16_t headerSize = 0;
   // 0 for a short-form block.
   PackedAddress destination = 0;
   // 0 for a long-form block.
   std::uint16_t index = 0;
   bool flag14 = false;
   bool flag13 = false;
   bool shortForm = false;

 private:
   bool fits(std::uint32_t byteCount) const { return byteCount <= totalLength - offset; }
   // Logs the bad block with a dump of the area and ends the walk.
   bool invalid(const std::string& reason);
};

}  // namespace ovt
