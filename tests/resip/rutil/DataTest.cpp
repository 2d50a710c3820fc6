/*
 * Checks resip::Data, the byte-string type: its two hashes against fixed vectors, hex output,
 * leading-integer parsing, unsigned byte ordering, the substring, find and affix helpers, and
 * appending through DataStream.
 */
#include "resip/rutil/Data.h"

#include <gtest/gtest.h>

#include "resip/rutil/DataStream.h"

namespace
{

// Expected plain and case-insensitive hash per input; where the input has no upper-case letter,
// the two agree.
struct HashCase
{
   const char* input;
   std::uint32_t hash;
   std::uint32_t caseInsensitiveHash;
};

// Values computed with the library the tunnel server expects; they go on the wire.
const HashCase kHashCases[] = {
   {"", 0x2C092EB8, 0x2C092EB8},
   {"a", 0x69F3D07E, 0x69F3D07E},
   {"password", 0x971E92A0, 0x971E92A0},
   {"0.0.0.0", 0x43DB5ED6, 0x43DB5ED6},
   {"00:1A:2B:3C:4D:5E", 0x7EB5DC73, 0x94D6B70C},
   {"secret123", 0xA3C6BA1C, 0xA3C6BA1C},
   {"The quick brown fox", 0x3213C8EF, 0xBDE10753},
};

TEST(DataHash, MatchesTheLibraryVectors)
{
   for (const HashCase& c : kHashCases)
   {
      const resip::Data text(c.input);
      EXPECT_EQ(c.hash, text.hash()) << "hash of \"" << c.input << "\"";
      EXPECT_EQ(c.caseInsensitiveHash, text.caseInsensitivehash()) << "caseInsensitivehash of \"" << c.input << "\"";
   }
}

TEST(DataHash, ReadsEmbeddedNulAndHighBytes)
{
   // The length argument makes the NUL and the byte after it part of the data, so the hash must
   // differ from that of "a".
   const resip::Data withNul("a\0b", 3);
   EXPECT_NE(resip::Data("a").hash(), withNul.hash());
   // Bytes at or above 0x80 must take part in the hash too.
   const unsigned char high[] = {0xFF, 0x80};
   EXPECT_NE(resip::Data(high, 2).hash(), resip::Data(high, 1).hash());
}

TEST(DataHex, WritesLowerCaseBytePairs)
{
   const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF, 0x80};
   EXPECT_EQ(resip::Data("000fa5ff80"), resip::Data(bytes, sizeof(bytes)).hex());
   EXPECT_EQ(resip::Data(""), resip::Data().hex());
}

TEST(DataConvertInt, ReadsLeadingDecimalNumber)
{
   // Leading spaces and a sign are accepted, parsing stops at the first non-digit, and text
   // without a number gives 0.
   const struct
   {
      const char* text;
      int value;
   } cases[] = {{"42", 42}, {"  7x", 7}, {"-13", -13}, {"+5", 5}, {"", 0}, {"abc", 0}, {"12 34", 12}};
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.value, resip::Data(c.text).convertInt()) << "\"" << c.text << "\"";
   }
}

TEST(DataCompare, OrdersBytesUnsigned)
{
   // 'A' (0x41) sorts before 'a' (0x61) and 0xC3 after 'a', which needs unsigned comparison; a
   // proper prefix sorts first, but a larger first byte wins over length.
   EXPECT_TRUE(resip::Data("A") < resip::Data("a"));
   EXPECT_TRUE(resip::Data("a") < resip::Data("\xC3"));
   EXPECT_TRUE(resip::Data("ab") < resip::Data("abc"));
   EXPECT_FALSE(resip::Data("b") < resip::Data("abc"));
}

TEST(DataText, SubstringsFindAndAffixes)
{
   const resip::Data text("Sip0INVITE");
   EXPECT_EQ(resip::Data("Sip0"), text.substr(0, 4));
   EXPECT_EQ(resip::Data("INVITE"), text.substr(4));
   // A start past the end gives an empty result.
   EXPECT_EQ(resip::Data(""), text.substr(40));
   EXPECT_EQ(4u, text.find("INV"));
   EXPECT_EQ(resip::Data::npos, text.find("BYE"));
   EXPECT_TRUE(text.prefix("Sip0"));
   EXPECT_FALSE(resip::Data("Si").prefix("Sip0"));
   EXPECT_TRUE(text.postfix("VITE"));
   EXPECT_TRUE(resip::Data("Content-Length").isEqualNoCase("content-length"));
}

TEST(DataStream, AppendsToItsTarget)
{
   resip::Data packet("Sip0");
   {
      resip::DataStream stream(packet);
      stream << "BYE " << 42 << ' ' << resip::Data("x");
      // The text is appended after the existing "Sip0"; flush pushes the buffered text into packet
      // before the check.
      stream.flush();
   }
   EXPECT_EQ(resip::Data("Sip0BYE 42 x"), packet);
}

}  // namespace
