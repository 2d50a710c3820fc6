/*
 * Builds the connection-opening packet and scrambles the password hash into its two words. The
 * scrambler XORs the hash with a mask made from a check byte and a random byte. It then sets bits
 * of the 64-bit value w1:w0 at the positions the chosen row of the scrambler tables gives for each
 * hash, check and random bit, plus the fixed start positions and row markers. The public overload
 * draws the random byte and the row from rand(), seeded once per process. buildFirstPacket lays
 * the words out together with the tag, ID, machine hash and name.
 */
#include "tunnel/dns/FirstPacket.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "resip/rutil/ResipClock.h"
#include "tunnel/dns/ScramblerTables.h"

namespace ovt
{

namespace
{
constexpr std::uint32_t YsmaTag = 0x414D5359;  // "YSMA" read little-endian

void setPosition(std::uint32_t& w0, std::uint32_t& w1, unsigned position)
{
   // Positions 0..31 go to w0; positions 32..63 go to bit (position - 32) of w1.
   std::uint32_t& word = position < 32 ? w0 : w1;
   word |= std::uint32_t{1} << (position % 32);
}

unsigned popcount(std::uint32_t value)
{
   unsigned count = 0;
   for (; value != 0; value &= value - 1)
   {
      ++count;
   }
   return count;
}

void putUint32(resip::Data& buffer, std::size_t offset, std::uint32_t value)
{
   for (unsigned i = 0; i < 4; ++i)
   {
      buffer[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
   }
}

void seedRandomOnce()
{
   static std::once_flag once;
   std::call_once(once, [] { std::srand(static_cast<unsigned>(resip::ResipClock::getSystemTime() & 0xFFFFF)); });
}
}  // namespace

void scramblePasswordHash(std::uint32_t& w0, std::uint32_t& w1, std::uint32_t passwordHash, std::uint8_t randomByte,
                          unsigned row)
{
   const unsigned k = row & 7;
   const std::uint32_t random = randomByte;
   // Example: a hash with 8 bits set and random byte 0x03 give check (8 << 3) | 2 = 0x42. A hash
   // with all 32 bits set counts as 0 after the 0x1F mask.
   const std::uint32_t check = ((popcount(passwordHash) & 0x1F) << 3) | (popcount(random) & 0x07);
   // With check 0x42 and random 0x03 the mask is 0xFCBD4203: random, check and their complements
   // in successive bytes.
   const std::uint32_t mask = random | (check << 8) | ((~check & 0xFF) << 16) | ((~random & 0xFF) << 24);
   const std::uint32_t masked = passwordHash ^ mask;

   // Start words: positions 0, 12, 38 and 47.
   w0 = 0x00001001;
   w1 = 0x00008040;
   for (unsigned i = 0; i < 32; ++i)
   {
      // Tests the hash bits from bit 31 down, so table entry i holds the position of hash bit 31 -
      // i.
      if (masked & (std::uint32_t{1} << (31 - i)))
      {
         setPosition(w0, w1, hashBitPositions[k][i]);
      }
   }
   for (unsigned j = 0; j < 8; ++j)
   {
      // Check and random bits are likewise taken most significant first.
      const std::uint32_t bit = 0x80u >> j;
      if (check & bit)
      {
         setPosition(w0, w1, checkBitPositions[k][j]);
      }
      if (random & bit)
      {
         setPosition(w0, w1, randomBitPositions[k][j]);
      }
   }

   // Row markers, one position of each pair, and the row's parity.
   setPosition(w0, w1, (k & 1) ? 20 : 39);
   setPosition(w0, w1, (k & 2) ? 45 : 52);
   setPosition(w0, w1, (k & 4) ? 10 : 16);
   // Example: row 5 sets positions 20, 52 and 10, and no parity bit, since 5 has two bits set.
   if (popcount(k) % 2 == 1)
   {
      setPosition(w0, w1, 63);
   }
}

void scramblePasswordHash(std::uint32_t& w0, std::uint32_t& w1, std::uint32_t passwordHash)
{
   seedRandomOnce();
   // Different shifts take the random byte and the row from two separate draws.
   const auto randomByte = static_cast<std::uint8_t>((static_cast<unsigned>(std::rand()) >> 2) & 0xFF);
   const unsigned row = (static_cast<unsigned>(std::rand()) >> 4) & 7;
   scramblePasswordHash(w0, w1, passwordHash, randomByte, row);
}

resip::Data buildFirstPacket(std::uint32_t tunnelId, std::uint32_t passwordHash, std::uint32_t macHash,
                             const resip::Data& tunnelName)
{
   const std::size_t nameLength = std::min(tunnelName.size(), FirstPacketMaxNameLength);
   std::uint32_t w0 = 0;
   std::uint32_t w1 = 0;
   scramblePasswordHash(w0, w1, passwordHash);

   resip::Data packet;
   packet.resize(nameLength + FirstPacketFixedSize);  // zero-filled: reserved bytes and terminator
   putUint32(packet, 0, YsmaTag);
   putUint32(packet, 4, tunnelId);
   putUint32(packet, 8, w0);
   putUint32(packet, 12, w1);
   putUint32(packet, 16, macHash);
   // Names longer than 255 bytes are cut to 255, so the length fits in this one byte.
   packet[32] = static_cast<char>(nameLength);
   for (std::size_t i = 0; i < nameLength; ++i)
   {
      packet[33 + i] = tunnelName[i];
   }
   return packet;
}

}  // namespace ovt
