/*
 * Checks the text of ovt::hexDump. Each row holds up to sixteen bytes, led by a lower-case hex
 * offset of at least four digits, then the bytes in upper-case hex, five spaces and the bytes as
 * characters. Every row ends in CR LF. A short row is not padded. Bytes below 0x20 show as a dot;
 * the others, 0x7F and 0xFF included, appear unchanged.
 */
#include "service/HexDump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string dump(const std::vector<unsigned char>& bytes)
{
   const resip::Data text = ovt::hexDump(bytes.data(), static_cast<std::int32_t>(bytes.size()));
   return std::string(text.data(), text.size());
}

std::vector<unsigned char> sequence(int count)
{
   std::vector<unsigned char> bytes;
   for (int i = 0; i < count; ++i)
   {
      bytes.push_back(static_cast<unsigned char>('a' + i % 26));
   }
   return bytes;
}

TEST(HexDump, FormatsRowsExactly)
{
   const struct
   {
      std::vector<unsigned char> bytes;
      std::string expected;
   } cases[] = {
      {{0x41, 0x00, 0xFF}, "0000: 41 00 FF     A.\xFF\r\n"},
      {{0x09, 0x1F, 0x20, 0x7F}, "0000: 09 1F 20 7F     .. \x7F\r\n"},
      {sequence(16), "0000: 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70     abcdefghijklmnop\r\n"},
      {sequence(17),
       "0000: 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70     abcdefghijklmnop\r\n0010: 71     q\r\n"},
   };
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.expected, dump(c.bytes));
   }
}

TEST(HexDump, OffsetsGrowPastFourDigits)
{
   // 0x10010 bytes reach offset 0x10000, the first offset needing five digits.
   const std::string text = dump(std::vector<unsigned char>(0x10010, 'x'));
   EXPECT_NE(std::string::npos, text.find("\r\nfff0: "));
   EXPECT_NE(std::string::npos, text.find("\r\n10000: 78 "));
}

TEST(HexDump, NothingForEmptyOrNegativeLength)
{
   const unsigned char byte = 1;
   EXPECT_TRUE(ovt::hexDump(&byte, 0).empty());
   // A negative length is treated like zero and yields an empty result.
   EXPECT_TRUE(ovt::hexDump(&byte, -5).empty());
}

}  // namespace
