// Bit positions of the first packet's scrambled password hash: for each of the 8 rows (chosen per
// connection), where the 32 hash bits, the 8 check bits and the 8 random bits go in the 64-bit
// value the packet carries. The tunnel server reads the packet with these same tables; the test
// server parses this very file, so it stays the one copy: keep the three arrays in this plain form
// (name[8][width] = { {..}, .. };), decimal numbers only.
//
// Within a row the 48 positions are pairwise distinct and avoid the eleven positions the scrambler
// sets by itself: 0, 12, 38, 47 (start words) and 10, 16, 20, 39, 45, 52, 63 (row markers, parity).
#pragma once

#include <cstdint>

namespace ovt
{

constexpr std::uint8_t hashBitPositions[8][32] = {
   {28, 11, 14, 5, 2, 49, 19, 44, 48, 43, 6, 55, 60, 27, 59, 31, 42, 23, 4, 50, 41, 33, 40, 34, 37, 22, 51, 26, 25, 62, 57, 24},
   {36, 21, 41, 9, 49, 5, 18, 25, 19, 13, 26, 54, 4, 48, 56, 6, 22, 7, 8, 14, 1, 23, 35, 46, 29, 15, 62, 33, 27, 24, 2, 53},
   {19, 36, 2, 53, 55, 21, 5, 62, 15, 18, 42, 35, 60, 22, 48, 28, 49, 24, 13, 4, 50, 3, 9, 61, 32, 54, 1, 44, 57, 26, 41, 59},
   {41, 44, 42, 24, 49, 30, 7, 26, 48, 11, 18, 33, 2, 6, 5, 25, 13, 19, 54, 4, 37, 53, 8, 40, 51, 29, 21, 58, 55, 22, 15, 3},
   {27, 32, 8, 43, 40, 42, 7, 54, 33, 6, 48, 50, 53, 36, 44, 26, 51, 37, 18, 3, 41, 4, 62, 24, 2, 29, 57, 31, 9, 13, 22, 14},
   {17, 42, 60, 2, 50, 3, 18, 40, 7, 1, 51, 43, 46, 33, 32, 27, 9, 56, 14, 37, 4, 26, 22, 36, 31, 23, 11, 35, 15, 49, 8, 41},
   {9, 41, 44, 51, 60, 17, 29, 3, 7, 43, 57, 50, 49, 33, 58, 53, 4, 25, 14, 32, 30, 55, 13, 11, 1, 6, 2, 54, 31, 40, 18, 46},
   {55, 33, 29, 58, 7, 34, 27, 56, 48, 13, 31, 15, 36, 3, 59, 41, 4, 22, 37, 61, 19, 60, 28, 2, 9, 23, 25, 6, 17, 24, 21, 30},
};

constexpr std::uint8_t checkBitPositions[8][8] = {
   {18, 21, 35, 9, 29, 13, 17, 56},
   {61, 51, 31, 42, 59, 44, 30, 40},
   {31, 40, 17, 29, 6, 11, 37, 46},
   {27, 32, 36, 50, 62, 1, 56, 35},
   {34, 23, 59, 21, 58, 17, 1, 46},
   {19, 58, 48, 61, 5, 24, 29, 21},
   {42, 48, 37, 5, 23, 15, 28, 62},
   {11, 40, 26, 46, 42, 14, 54, 49},
};

constexpr std::uint8_t randomBitPositions[8][8] = {
   {30, 8, 53, 58, 46, 32, 36, 15},
   {11, 57, 28, 3, 50, 32, 34, 37},
   {7, 33, 8, 51, 56, 27, 43, 30},
   {34, 60, 23, 14, 61, 9, 57, 31},
   {25, 60, 56, 49, 19, 5, 28, 11},
   {59, 57, 25, 30, 55, 34, 28, 62},
   {56, 19, 34, 27, 26, 24, 21, 36},
   {1, 43, 18, 57, 35, 50, 8, 53},
};

namespace scrambler_tables_check
{
constexpr std::uint64_t bit(unsigned position) { return std::uint64_t{1} << position; }

constexpr std::uint64_t fixedPositions = bit(0) | bit(12) | bit(38) | bit(47) | bit(10) | bit(16) | bit(20) |
                                         bit(39) | bit(45) | bit(52) | bit(63);

constexpr bool rowIsSound(unsigned row)
{
   std::uint64_t used = fixedPositions;
   for (unsigned i = 0; i < 48; ++i)
   {
      const unsigned position = i < 32   ? hashBitPositions[row][i]
                                : i < 40 ? checkBitPositions[row][i - 32]
                                         : randomBitPositions[row][i - 40];
      if (position > 63 || (used & bit(position)) != 0)
      {
         return false;
      }
      used |= bit(position);
   }
   return true;
}

constexpr bool allRowsSound()
{
   for (unsigned row = 0; row < 8; ++row)
   {
      if (!rowIsSound(row))
      {
         return false;
      }
   }
   return true;
}

static_assert(allRowsSound(), "each row's positions must be distinct, 0..63, and clear of the fixed positions");
}  // namespace scrambler_tables_check

}  // namespace ovt
