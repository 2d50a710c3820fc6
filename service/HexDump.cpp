/*
 * Builds the dump row by row into one resip::Data: the offset first, then the hex pairs, then the
 * characters.
 */
#include "service/HexDump.h"

#include <cstdio>

namespace ovt
{

resip::Data hexDump(const void* bytes, std::int32_t length)
{
   resip::Data text;
   if (length <= 0 || bytes == nullptr)
   {
      return text;
   }
   const auto* data = static_cast<const unsigned char*>(bytes);
   static const char digits[] = "0123456789ABCDEF";
   for (std::int32_t rowStart = 0; rowStart < length; rowStart += 16)
   {
      // The last row stops at length: 20 bytes give a row of 16 and a row of 4.
      const std::int32_t rowEnd = rowStart + 16 < length ? rowStart + 16 : length;
      char offset[16];
      std::snprintf(offset, sizeof(offset), "%04x: ", static_cast<unsigned>(rowStart));
      text += offset;
      for (std::int32_t i = rowStart; i < rowEnd; ++i)
      {
         text += digits[data[i] >> 4];
         text += digits[data[i] & 0x0F];
         text += ' ';
      }
      text += "    ";
      for (std::int32_t i = rowStart; i < rowEnd; ++i)
      {
         // Bytes from 0x20 up, including 0x7F and above, are copied unchanged.
         text += data[i] <= 0x1F ? '.' : static_cast<char>(data[i]);
      }
      text += "\r\n";
   }
   return text;
}

}  // namespace ovt
