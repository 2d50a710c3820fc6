/*
 * Checks the tunnel frame format: a 4-byte header that holds the payload length as a little-endian
 * 16-bit value followed by its bitwise complement, then the payload. The tests check encoding byte
 * for byte and that an oversize payload is refused without touching the output. They also check
 * that decoding yields the length, the validity and the header read as one 32-bit word, and
 * compare the fixed keep-alive and secure-mode request frames whole.
 */
#include "tunnel/framing/TunnelFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string bytesOf(const resip::Data& data) { return std::string(data.data(), data.size()); }

TEST(TunnelFrame, EncodesLengthAndComplementLittleEndian)
{
   const struct
   {
      // For "LAPK" the length 4 is 04 00 and its complement 0xFFFB is FB FF; for 0x1234 it is 34
      // 12 then CB ED.
      std::string payload;
      std::string header;
   } cases[] = {
      {"", std::string("\x00\x00\xFF\xFF", 4)},
      {"LAPK", std::string("\x04\x00\xFB\xFF", 4)},
      {std::string(0x1234, 'x'), std::string("\x34\x12\xCB\xED", 4)},
      {std::string(0xFFFF, 'y'), std::string("\xFF\xFF\x00\x00", 4)},
   };
   for (const auto& c : cases)
   {
      resip::Data frame;
      ASSERT_TRUE(ovt::TunnelFrame::encode(c.payload.data(), static_cast<std::uint32_t>(c.payload.size()), frame));
      EXPECT_EQ(bytesOf(frame), c.header + c.payload) << "payload of " << c.payload.size() << " bytes";
   }
}

TEST(TunnelFrame, RefusesPayloadLongerThanHeaderCanAnnounce)
{
   // 0x10000 is one more than the largest length the 16-bit field can hold.
   const std::string payload(0x10000, 'z');
   resip::Data frame("untouched");
   EXPECT_FALSE(ovt::TunnelFrame::encode(payload.data(), static_cast<std::uint32_t>(payload.size()), frame));
   // A refused encode leaves the output buffer exactly as it was.
   EXPECT_EQ(frame, "untouched");
}

TEST(TunnelFrame, DecodesHeadersAndChecksComplement)
{
   const struct
   {
      unsigned char bytes[4];
      std::uint16_t length;
      // A header is valid only when its high half is the complement of its low half: 10 00 00 00
      // fails, and so does 05 00 FB FF, whose high half belongs to length 4.
      bool valid;
      std::uint32_t word;
   } cases[] = {
      {{0x04, 0x00, 0xFB, 0xFF}, 4, true, 0xFFFB0004u},
      {{0x00, 0x00, 0xFF, 0xFF}, 0, true, 0xFFFF0000u},
      {{0x10, 0x00, 0x00, 0x00}, 16, false, 0x10u},
      {{0x05, 0x00, 0xFB, 0xFF}, 5, false, 0xFFFB0005u},
      {{0xFF, 0xFF, 0x00, 0x00}, 0xFFFF, true, 0x0000FFFFu},
   };
   for (const auto& c : cases)
   {
      const ovt::TunnelFrame::Header header = ovt::TunnelFrame::decodeHeader(c.bytes);
      EXPECT_EQ(header.length, c.length);
      EXPECT_EQ(header.isValid(), c.valid) << "header word 0x" << std::hex << c.word;
      EXPECT_EQ(header.asWord(), c.word);
   }
}

TEST(TunnelFrame, FixedFramesAreExact)
{
   EXPECT_EQ(bytesOf(ovt::TunnelFrame::keepAlive()), std::string("\x04\x00\xFB\xFFLAPK", 8));
   // Only the low byte 0x09 of the argument 0x109 follows "CSR0", giving a 5-byte payload.
   EXPECT_EQ(bytesOf(ovt::TunnelFrame::secureModeRequest(0x109)), std::string("\x05\x00\xFA\xFF" "CSR0\x09", 9));
}

}  // namespace
