// The "YSMA" packet that opens every tunnel connection: the client introduces itself with the
// bridge ID, its password hash scrambled with fresh random bits, the machine identity and the
// bridge name. All integers are little-endian; n is the name's length capped at 255:
//
//   0      4      8      12     16       20           32  33        33+n
//   | YSMA | id   | w0   | w1   | macHash| 12 x 0x00  | n | name... | 0x00 |
//
// w0 and w1 form one 64-bit value X (w0 the low half); position p of X is bit p mod 8 of packet
// byte 8 + p / 8. The scrambler spreads the hash, a check byte and a random byte over X by the rows
// of ScramblerTables.h and marks the row it used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resip/rutil/Data.h"

namespace ovt
{

constexpr std::size_t FirstPacketFixedSize = 34;
constexpr std::size_t FirstPacketMaxNameLength = 255;

// Overwrites w0 and w1 with the scrambled form of passwordHash, drawing the random byte and the
// row from rand() (seeded once per process from the library's clock).
void scramblePasswordHash(std::uint32_t& w0, std::uint32_t& w1, std::uint32_t passwordHash);

// The scrambler with its random byte and row given (row 0..7): what scramblePasswordHash does once
// it has drawn them.
void scramblePasswordHash(std::uint32_t& w0, std::uint32_t& w1, std::uint32_t passwordHash, std::uint8_t randomByte,
                          unsigned row);

// The whole payload of the first packet, tag included; n + 34 bytes.
resip::Data buildFirstPacket(std::uint32_t tunnelId, std::uint32_t passwordHash, std::uint32_t macHash,
                             const resip::Data& tunnelName);

}  // namespace ovt
