// The TCP form of one tunnel packet. Frames follow each other on the stream with nothing between:
//
//   +--------+--------+--------+--------+---------------------------+
//   | n (u16, little-endian)  | n ^ 0xFFFF (u16, LE)    | n payload bytes, tag first |
//   +--------+--------+--------+--------+---------------------------+
//
// The length counts the payload only. A header is valid when its second half is the one's
// complement of its first; there is no magic, version or checksum beyond that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resip/rutil/Data.h"

namespace ovt
{

class TunnelFrame
{
 public:
   static const std::size_t HeaderSize = 4;
   // The largest payload a header can announce.
   static const std::uint32_t MaxPayload = 0xFFFF;

   struct Header
   {
      std::uint16_t length = 0;
      std::uint16_t complement = 0;

      bool isValid() const { return length == static_cast<std::uint16_t>(complement ^ 0xFFFF); }
      // The four header bytes read as one little-endian 32-bit number, as failure lines print it.
      std::uint32_t asWord() const { return static_cast<std::uint32_t>(length) | (std::uint32_t(complement) << 16); }
   };

   // Reads a header from exactly HeaderSize bytes.
   static Header decodeHeader(const unsigned char* bytes);

   // Builds header and payload into `frame`; false (frame untouched) when the payload is longer than
   // a header can announce.
   static bool encode(const char* payload, std::uint32_t length, resip::Data& frame);
   // The same frame appended after what `frames` holds (several frames leave in one write).
   static bool appendTo(const char* payload, std::uint32_t length, resip::Data& frames);

   // "LAPK" as a whole frame: 04 00 FB FF 'L' 'A' 'P' 'K'.
   static const resip::Data& keepAlive();
   // "CSR0" as a whole frame, its last byte the low byte of the security mode.
   static resip::Data secureModeRequest(std::int32_t secureMode);
};

}  // namespace ovt
