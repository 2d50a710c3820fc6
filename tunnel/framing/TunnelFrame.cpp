/*
 * Converts between payloads and the length-plus-complement frame form. encode clears the target
 * and delegates to appendTo, decodeHeader reads the two little-endian halves back, and the two
 * fixed control frames are built through encode.
 */
#include "tunnel/framing/TunnelFrame.h"

namespace ovt
{

namespace
{
void putLittleEndian16(std::uint16_t value, char* out)
{
   out[0] = static_cast<char>(value & 0xFF);
   out[1] = static_cast<char>((value >> 8) & 0xFF);
}

resip::Data frameOf(const char* payload, std::uint32_t length)
{
   resip::Data frame;
   TunnelFrame::encode(payload, length, frame);
   return frame;
}
}  // namespace

TunnelFrame::Header TunnelFrame::decodeHeader(const unsigned char* bytes)
{
   Header header;
   // Example: bytes 2C 01 D3 FE give length 300 and complement 0xFED3, which isValid accepts.
   header.length = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
   header.complement = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
   return header;
}

bool TunnelFrame::encode(const char* payload, std::uint32_t length, resip::Data& frame)
{
   if (length > MaxPayload)
   {
      return false;
   }
   // One spare byte, as the frame buffer has always been sized: payload plus five.
   frame.clear();
   frame.reserve(length + HeaderSize + 1);
   return appendTo(payload, length, frame);
}

bool TunnelFrame::appendTo(const char* payload, std::uint32_t length, resip::Data& frames)
{
   if (length > MaxPayload)
   {
      return false;
   }
   // The MaxPayload check above keeps this cast lossless.
   const std::uint16_t n = static_cast<std::uint16_t>(length);
   char header[HeaderSize];
   putLittleEndian16(n, header);
   putLittleEndian16(static_cast<std::uint16_t>(n ^ 0xFFFF), header + 2);
   frames.append(header, HeaderSize);
   // The payload is appended only when it is non-empty, so an empty frame may pass a null pointer.
   if (length > 0)
   {
      frames.append(payload, length);
   }
   return true;
}

const resip::Data& TunnelFrame::keepAlive()
{
   // Built once, on the first call, and shared by every caller.
   static const resip::Data frame = frameOf("LAPK", 4);
   return frame;
}

resip::Data TunnelFrame::secureModeRequest(std::int32_t secureMode)
{
   const char payload[] = {'C', 'S', 'R', '0', static_cast<char>(secureMode & 0xFF)};
   return frameOf(payload, sizeof(payload));
}

}  // namespace ovt
