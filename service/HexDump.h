// Text form of a byte buffer for log lines, 16 bytes a row:
//   0000: 41 00 FF     A.\xFF\r\n
// offset (lower-case hex, at least 4 digits), each byte as two upper-case digits and a blank, four
// blanks, the bytes as characters (0x1F and below as "."). The last row is not padded. Callers put
// "Dump:\r\n--------\r\n" before it.
#pragma once

#include <cstdint>

#include "resip/rutil/Data.h"

namespace ovt
{

resip::Data hexDump(const void* bytes, std::int32_t length);

}  // namespace ovt
