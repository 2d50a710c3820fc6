/*
 * Checks the first packet a tunnel connection sends, and the scrambling of a password hash into
 * two 32-bit words. The packet is built from three 32-bit values and a name. Its fields are
 * little-endian: the magic text at offset 0, the first value at 4, the third at 16, reserved zero
 * bytes 20–31, a length byte at 32, the name from 33, and a final zero. Its size is therefore 34
 * plus the carried name length, with the name cut at 255 bytes. The scrambler tests read single
 * bits of the 64-bit value w1:w0 by position and check the markers, parity pairs, random byte and
 * check byte of each of the eight rows.
 */
#include "tunnel/dns/FirstPacket.h"

#include <gtest/gtest.h>

#include <string>

#include "tunnel/dns/ScramblerTables.h"

namespace
{

// Reads four bytes low byte first. Going through unsigned char keeps bytes of 0x80 and above from
// sign-extending into the higher bits.
std::uint32_t readUint32(const resip::Data& packet, std::size_t offset)
{
   std::uint32_t value = 0;
   for (unsigned i = 0; i < 4; ++i)
   {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(packet[offset + i])) << (8 * i);
   }
   return value;
}

// Positions 0–31 are in w0 and 32–63 in w1. For example, position 38 is bit 6 of w1.
bool positionSet(std::uint32_t w0, std::uint32_t w1, unsigned position)
{
   const std::uint64_t x = w0 | (static_cast<std::uint64_t>(w1) << 32);
   return ((x >> position) & 1) != 0;
}

TEST(FirstPacket, LaysOutEveryFieldLittleEndian)
{
   const resip::Data packet = ovt::buildFirstPacket(0x12345678, 0x971E92A0, 0xFEB5DC73, "Bridge");
   ASSERT_EQ(40u, packet.size());
   EXPECT_EQ(std::string("YSMA"), std::string(packet.data(), 4));
   EXPECT_EQ(0x414D5359u, readUint32(packet, 0));
   EXPECT_EQ(0x12345678u, readUint32(packet, 4));
   EXPECT_EQ(0xFEB5DC73u, readUint32(packet, 16));
   EXPECT_EQ(0x78, packet[4]) << "low byte first";
   // A length of 6 puts "Bridge" at 33–38 and the final zero at 39, giving the 40 bytes checked
   // above.
   EXPECT_EQ(6, packet[32]);
   EXPECT_EQ(std::string("Bridge"), std::string(packet.data() + 33, 6));
   EXPECT_EQ(0, packet[39]);
}

TEST(FirstPacket, CutsTheNameAt255BytesAndKeepsReservedBytesZero)
{
   const struct
   {
      std::size_t nameLength;
      std::size_t packetLength;
   } cases[] = {{0, 34}, {1, 35}, {254, 288}, {255, 289}, {256, 289}, {300, 289}};
   for (const auto& c : cases)
   {
      const resip::Data name(std::string(c.nameLength, 'n'));
      const resip::Data packet = ovt::buildFirstPacket(1, 2, 0x80000003, name);
      ASSERT_EQ(c.packetLength, packet.size()) << c.nameLength;
      // The 34 fixed bytes are subtracted from the packet length. For example, 289 − 34 = 255 name
      // bytes carried.
      const std::size_t carried = c.packetLength - 34;
      EXPECT_EQ(carried, static_cast<unsigned char>(packet[32])) << c.nameLength;
      EXPECT_EQ(std::string(carried, 'n'), std::string(packet.data() + 33, carried));
      EXPECT_EQ(0, packet[33 + carried]) << c.nameLength;
      for (std::size_t offset = 20; offset < 32; ++offset)
      {
         EXPECT_EQ(0, packet[offset]) << "reserved byte " << offset;
      }
   }
}

TEST(Scrambler, KnownVector)
{
   std::uint32_t w0 = 0xDEADBEEF;
   std::uint32_t w1 = 0xDEADBEEF;
   // Row 0 with a zero hash and a zero random byte pins both output words. Any change to the
   // tables or to the bit order changes them.
   ovt::scramblePasswordHash(w0, w1, 0, 0, 0);
   EXPECT_EQ(0x98095865u, w0);
   EXPECT_EQ(0x189398C0u, w1);
}

TEST(Scrambler, FixedPositionsMarkersAndParityForEveryRow)
{
   const std::uint32_t hashes[] = {0, 0xFFFFFFFF, 0x971E92A0, 0x80000001};
   const std::uint8_t randoms[] = {0, 0xFF, 0x5A, 0x81};
   // Every row is crossed with four hashes and four random bytes: 8 × 4 × 4 = 128 combinations.
   for (unsigned k = 0; k < 8; ++k)
   {
      for (const std::uint32_t v : hashes)
      {
         for (const std::uint8_t r : randoms)
         {
            std::uint32_t w0 = 0;
            std::uint32_t w1 = 0;
            ovt::scramblePasswordHash(w0, w1, v, r, k);
            for (unsigned position : {0u, 12u, 38u, 47u})
            {
               EXPECT_TRUE(positionSet(w0, w1, position)) << "start position " << position;
            }
            // Each pair of positions holds opposite values. The first of each pair carries one bit
            // of the row index k: bit 0 at 20, bit 1 at 45 and bit 2 at 10.
            EXPECT_NE(positionSet(w0, w1, 20), positionSet(w0, w1, 39));
            EXPECT_NE(positionSet(w0, w1, 45), positionSet(w0, w1, 52));
            EXPECT_NE(positionSet(w0, w1, 10), positionSet(w0, w1, 16));
            EXPECT_EQ((k & 1) != 0, positionSet(w0, w1, 20)) << k;
            EXPECT_EQ((k & 2) != 0, positionSet(w0, w1, 45)) << k;
            EXPECT_EQ((k & 4) != 0, positionSet(w0, w1, 10)) << k;
            // Position 63 is set for k = 1, 2, 4 and 7, which are exactly the rows whose index has
            // an odd number of set bits.
            EXPECT_EQ(k == 1 || k == 2 || k == 4 || k == 7, positionSet(w0, w1, 63)) << k;

            // The random byte travels as it is.
            unsigned randomRead = 0;
            for (unsigned j = 0; j < 8; ++j)
            {
               // The first table entry of a row carries the most significant bit of the random
               // byte.
               randomRead |= positionSet(w0, w1, ovt::randomBitPositions[k][j]) ? (0x80u >> j) : 0;
            }
            EXPECT_EQ(r, randomRead);
         }
      }
   }
}

TEST(Scrambler, CheckByteCarriesBothPopcounts)
{
   const struct
   {
      std::uint32_t hash;
      std::uint8_t random;
      unsigned check;
   } cases[] = {
      {0, 0x07, 3},                   // only popcount(R) & 7
      {0, 0xFF, 0},                   // eight set bits give 0 in the lower field
      {0xFFFFFFFF, 0x01, 1},          // 32 set bits give 0 in the upper field
      {0x0000000F, 0x03, (4 << 3) | 2},
   };
   for (const auto& c : cases)
   {
      std::uint32_t w0 = 0;
      std::uint32_t w1 = 0;
      // Row 3 is fixed. The expected byte puts popcount(hash) mod 32 in the upper five bits and
      // popcount(random) & 7 in the lower three. For example, 0x0000000F with 0x03 gives 4 << 3 |
      // 2 = 34.
      ovt::scramblePasswordHash(w0, w1, c.hash, c.random, 3);
      unsigned checkRead = 0;
      for (unsigned j = 0; j < 8; ++j)
      {
         checkRead |= positionSet(w0, w1, ovt::checkBitPositions[3][j]) ? (0x80u >> j) : 0;
      }
      EXPECT_EQ(c.check, checkRead) << std::hex << c.hash << " " << unsigned(c.random);
   }
}

TEST(Scrambler, DrawsFreshBitsForEveryConnection)
{
   std::uint32_t first0 = 0;
   std::uint32_t first1 = 0;
   // The three-argument form picks its own random byte and row. The check fails only if fifty
   // further calls all repeat the first words.
   ovt::scramblePasswordHash(first0, first1, 0x971E92A0);
   bool changed = false;
   for (int attempt = 0; attempt < 50 && !changed; ++attempt)
   {
      std::uint32_t w0 = 0;
      std::uint32_t w1 = 0;
      ovt::scramblePasswordHash(w0, w1, 0x971E92A0);
      changed = w0 != first0 || w1 != first1;
   }
   EXPECT_TRUE(changed);
}

}  // namespace
