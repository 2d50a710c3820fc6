// "RTP0" blocks: the long-form writer, and PackedRtpReader over good, odd and broken block areas,
// including a bounded random walk (run it under ASan: nothing outside the area may be read).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "MediaTestKit.h"
#include "bridge/media/PackedRtp.h"
#include "support/LogCapture.h"

namespace
{
using mediatest::ip;
using mediatest::net;
using mediatest::payload;

// Packs each int into one char, in order. Only the low eight bits of each value matter, so 0xa8
// keeps its bit pattern even where char is signed.
std::string bytes(std::initializer_list<int> values)
{
   std::string result;
   for (const int value : values)
   {
      result += static_cast<char>(value);
   }
   return result;
}

// Writes two bytes, low byte first: word(168) gives 0xa8, 0x00 and word(0x801c) gives 0x1c, 0x80.
// Callers keep the value within 16 bits, because the char cast cuts off anything higher.
std::string word(unsigned value) { return bytes({static_cast<int>(value & 0xff), static_cast<int>(value >> 8)}); }

// A long-form block to 10.0.0.7:5004 with the given high bits (flags, reserved) in its header word.
std::string longBlock(const std::string& datagram, unsigned highBits = 0)
{
   // The size word counts the 8-byte header plus the datagram, so a 20-byte datagram gives 28
   // (0x1c, 0x00). The next six bytes are the port and address in network order, laid out the same
   // way as the writer's own header in the first test.
   return word(static_cast<unsigned>(datagram.size() + 8) | highBits) + bytes({0x13, 0x8c, 10, 0, 0, 7}) + datagram;
}

std::string shortBlock(unsigned index, const std::string& datagram)
{
   // Bit 15 marks the short form. Its header is only the size word plus a word carrying the index
   // in its top 11 bits: index 2047 << 5 is 0xffe0, and a 20-byte datagram gives size 24.
   return word(static_cast<unsigned>(datagram.size() + 4) | 0x8000) + word(index << 5) + datagram;
}

TEST(PackedRtpWriter, WritesLongFormBlocksUpToTheSizeField)
{
   const ovt::PackedAddress destination = ovt::packAddress(net(5004), ip("10.0.0.7"));
   const struct
   {
      // The datagram plus the 8 header bytes must fit the 11-bit size field. 2039 gives 2047
      // (0xff, 0x07), while 2040 would need 2048 and is refused.
      std::size_t datagramLength;
      bool written;
      std::string header;
   } cases[] = {
      {160, true, bytes({0xa8, 0x00, 0x13, 0x8c, 10, 0, 0, 7})},
      {0, true, bytes({0x08, 0x00, 0x13, 0x8c, 10, 0, 0, 7})},
      {2039, true, bytes({0xff, 0x07, 0x13, 0x8c, 10, 0, 0, 7})},
      {2040, false, ""},
      {4000, false, ""},
   };
   for (const auto& c : cases)
   {
      resip::Data packet("RTP0");
      const std::string datagram = payload(c.datagramLength);
      EXPECT_EQ(ovt::appendPackedRtpBlock(packet, destination, datagram.data(), datagram.size()), c.written)
         << c.datagramLength;
      // A refused block leaves the packet exactly as it was, holding the tag only.
      const std::string expected = c.written ? "RTP0" + c.header + datagram : "RTP0";
      EXPECT_EQ(packet.str(), expected) << c.datagramLength;
   }
}

TEST(PackedRtpWriter, ReaderReadsBackWhatTheWriterWrote)
{
   resip::Data packet("RTP0");
   const std::string first = payload(160, 'a');
   const std::string second = payload(2039, 'k');
   // The second block is the largest the size field allows, so reading it back checks the 11-bit
   // size at its limit.
   ovt::appendPackedRtpBlock(packet, ovt::packAddress(net(5004), ip("192.168.1.10")), first.data(), first.size());
   ovt::appendPackedRtpBlock(packet, ovt::packAddress(net(40000), ip("10.1.2.3")), second.data(), second.size());

   // The reader walks what follows the four-byte tag. The offsets and totalLength in its log lines
   // count from there.
   ovt::PackedRtpReader reader = ovt::PackedRtpReader::overPacket(packet);
   ASSERT_TRUE(reader.next());
   EXPECT_EQ(ovt::addressText(reader.destination), "192.168.1.10:5004");
   EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.datagram()), reader.datagramLength()), first);
   ASSERT_TRUE(reader.next());
   EXPECT_EQ(ovt::addressText(reader.destination), "10.1.2.3:40000");
   EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.datagram()), reader.datagramLength()), second);
   EXPECT_FALSE(reader.next());
}

// Copies one yielded block out of the reader's fields, so every block of a walk can be compared
// after the walk ends.
struct Decoded
{
   std::uint16_t blockSize;
   std::uint16_t headerSize;
   std::string destination;
   std::uint16_t index;
   bool flag13;
   bool flag14;
   bool shortForm;
   std::string datagram;
};

struct ReaderCase
{
   const char* name;
   std::string area;
   std::vector<Decoded> blocks;
   // The ERR line that ends the walk, or empty.
   std::string error;
   // The DEBUG "Flags: " lines expected, one per block whose header word has any bit above the 11
   // size bits. Each is written as the high byte in hex: 0x8000 gives 80, 0x6000 gives 60.
   std::vector<std::string> flagLines;
};

std::vector<ReaderCase> readerCases()
{
   const std::string rtp160 = payload(160, 'a');
   const std::string rtp20 = payload(20, 'q');
   // Each error text follows from the bytes. A size of 7 sits at offset 168 in 168 + 8 + 28 = 204
   // bytes. A 168-byte block cut to 100 bytes at offset 28 leaves 128 in all. Five bytes cannot
   // hold an 8-byte header, and one stray byte cannot hold even the size word. High bits 0x6000
   // set flags 13 and 14. 0x1800 sets bits 11 and 12, which decode to nothing and leave the size
   // at 28.
   return {
      {"empty area", "", {}, "", {}},
      {"one long block", longBlock(rtp160), {{168, 8, "10.0.0.7:5004", 0, false, false, false, rtp160}}, "", {}},
      {"an empty datagram", longBlock(""), {{8, 8, "10.0.0.7:5004", 0, false, false, false, ""}}, "", {}},
      {"long, short and long",
       longBlock(rtp20) + shortBlock(2047, rtp20) + longBlock(rtp160),
       {{28, 8, "10.0.0.7:5004", 0, false, false, false, rtp20},
        {24, 4, "0.0.0.0:0", 2047, false, false, true, rtp20},
        {168, 8, "10.0.0.7:5004", 0, false, false, false, rtp160}},
       "",
       {"Flags: 80"}},
      {"flags and reserved bits are decoded, the size keeps its 11 bits",
       longBlock(rtp20, 0x6000) + longBlock(rtp20, 0x1800),
       {{28, 8, "10.0.0.7:5004", 0, true, true, false, rtp20}, {28, 8, "10.0.0.7:5004", 0, false, false, false, rtp20}},
       "",
       {"Flags: 60", "Flags: 18"}},
      {"a size of 7 ends the walk", longBlock(rtp160) + word(7) + bytes({1, 2, 3, 4, 5, 6}) + longBlock(rtp20),
       {{168, 8, "10.0.0.7:5004", 0, false, false, false, rtp160}},
       "Invalid packed RTP at offset 168, total length 204: invalid block size = 7", {}},
      {"a size of 0 ends the walk at once", word(0) + longBlock(rtp20), {},
       "Invalid packed RTP at offset 0, total length 30: invalid block size = 0", {}},
      {"a block reaching past the end", longBlock(rtp20) + longBlock(rtp160).substr(0, 100),
       {{28, 8, "10.0.0.7:5004", 0, false, false, false, rtp20}},
       "Invalid packed RTP at offset 28, total length 128: block size = 168 reaches past the end", {}},
      {"a long header cut short", longBlock("").substr(0, 5), {},
       "Invalid packed RTP at offset 0, total length 5: block size = 8 reaches past the end", {}},
      {"one byte after the last block", longBlock(rtp20) + bytes({0x08}),
       {{28, 8, "10.0.0.7:5004", 0, false, false, false, rtp20}},
       "Invalid packed RTP at offset 28, total length 29: truncated block header", {}},
   };
}

TEST(PackedRtpReader, WalksEveryBlockAndStopsAtTheFirstBadOne)
{
   for (const ReaderCase& c : readerCases())
   {
      // A fresh capture per case, at Debug, so the block and Flags lines are counted for that case
      // alone.
      tunneltest::LogCapture log(resip::Log::Debug);
      const resip::Data packet = resip::Data("RTP0") + resip::Data(c.area);
      ovt::PackedRtpReader reader = ovt::PackedRtpReader::overPacket(packet);
      std::vector<Decoded> seen;
      // The guard caps a walk at 100 blocks, so a reader that never reports the end fails the size
      // check instead of hanging.
      for (int guard = 0; guard < 100 && reader.next(); ++guard)
      {
         seen.push_back({reader.blockSize, reader.headerSize, ovt::addressText(reader.destination).str(), reader.index,
                         reader.flag13, reader.flag14, reader.shortForm,
                         std::string(reinterpret_cast<const char*>(reader.datagram()), reader.datagramLength())});
      }
      // Calling next() again after it returned false must not resume the walk.
      EXPECT_FALSE(reader.next()) << c.name << ": a finished walk stays finished";
      ASSERT_EQ(seen.size(), c.blocks.size()) << c.name;
      for (std::size_t index = 0; index < seen.size(); ++index)
      {
         const Decoded& expected = c.blocks[index];
         EXPECT_EQ(seen[index].blockSize, expected.blockSize) << c.name << " #" << index;
         EXPECT_EQ(seen[index].headerSize, expected.headerSize) << c.name << " #" << index;
         EXPECT_EQ(seen[index].destination, expected.destination) << c.name << " #" << index;
         EXPECT_EQ(seen[index].index, expected.index) << c.name << " #" << index;
         EXPECT_EQ(seen[index].flag13, expected.flag13) << c.name << " #" << index;
         EXPECT_EQ(seen[index].flag14, expected.flag14) << c.name << " #" << index;
         EXPECT_EQ(seen[index].shortForm, expected.shortForm) << c.name << " #" << index;
         EXPECT_EQ(seen[index].datagram, expected.datagram) << c.name << " #" << index;
      }
      if (c.error.empty())
      {
         EXPECT_EQ(log.countStarting("Invalid packed RTP"), 0u) << c.name << "\n" << log.text();
      }
      else
      {
         // An error case must log exactly one "Invalid packed RTP" line and one dump.
         EXPECT_TRUE(log.has("ERR", c.error)) << c.name << "\n" << log.text();
         EXPECT_EQ(log.countStarting("Invalid packed RTP"), 1u) << c.name;
         EXPECT_EQ(log.occurrences("Dump:"), 1u) << c.name;
      }
      // Blocks without high bits log no Flags line, so the counts must match exactly.
      EXPECT_EQ(log.countStarting("Flags: "), c.flagLines.size()) << c.name << "\n" << log.text();
      for (const std::string& flags : c.flagLines)
      {
         EXPECT_TRUE(log.has("DEBUG", flags)) << c.name << ": " << flags;
      }
   }
}

TEST(PackedRtpReader, LogsEachBlockAtDebug)
{
   tunneltest::LogCapture log(resip::Log::Debug);
   const resip::Data packet = resip::Data("RTP0") + resip::Data(longBlock(payload(160)) + shortBlock(3, "abcd"));
   ovt::PackedRtpReader reader = ovt::PackedRtpReader::overPacket(packet);
   while (reader.next())
   {
   }
   // The offset is in hex and the bracketed number is the area length. The short block starts at
   // 0xa8 = 168 in a 168 + 8 = 176-byte area, and "abcd" plus its 4-byte header gives size 8.
   EXPECT_TRUE(log.has("DEBUG", "RTP block, offs 0 (176), size=168, hdrsize=8, dest=10.0.0.7:5004")) << log.text();
   EXPECT_TRUE(log.has("DEBUG", "RTP block, offs a8 (176), size=8, hdrsize=4, dest=0.0.0.0:0")) << log.text();
}

TEST(PackedRtpReader, PacketsOfTheTagOrLessHoldNoBlock)
{
   // Anything up to and including the tag leaves an empty area: totalLength 0 and no block.
   for (const char* packet : {"", "R", "RTP", "RTP0"})
   {
      ovt::PackedRtpReader reader = ovt::PackedRtpReader::overPacket(resip::Data(packet));
      EXPECT_EQ(reader.totalLength, 0u) << packet;
      EXPECT_FALSE(reader.next()) << packet;
   }
}

// Random block areas, some pure noise, some made of plausible headers with sizes that may overrun.
// Every block the reader yields must lie inside the area; the walk must end within its bound.
TEST(PackedRtpReader, RandomAreasNeverLeadOutsideTheArea)
{
   tunneltest::LogCapture log(resip::Log::Err);
   // A fixed seed makes every round reproducible when one fails.
   std::mt19937 random(20261212);
   for (int round = 0; round < 3000; ++round)
   {
      std::string area;
      // Lengths from 0 to 2599 reach past the largest block of 2047 bytes.
      const std::size_t length = random() % 2600;
      // Even rounds are pure noise. Odd rounds chain headers whose sizes often lie.
      if (round % 2 == 0)
      {
         for (std::size_t index = 0; index < length; ++index)
         {
            area += static_cast<char>(random() & 0xff);
         }
      }
      else
      {
         while (area.size() < length)
         {
            // Sizes run from 0 to 63 with random bits 11 to 15, so short-form, flagged and
            // too-small headers all occur. The body fills the block up to its stated size, and
            // sizes 0 and 1 get the size word alone.
            const unsigned size = random() % 64;
            area += word(size | (random() & 0xf800));
            for (unsigned index = 2; index < size; ++index)
            {
               area += static_cast<char>(random() & 0xff);
            }
         }
      }
      // The area on the heap and exactly as long as its bytes, so ASan sees any read past it.
      const std::vector<std::uint8_t> heapArea(area.begin(), area.end());
      // An empty area is passed as a null pointer with length 0, so the reader is given no storage
      // at all.
      ovt::PackedRtpReader reader(heapArea.empty() ? nullptr : heapArea.data(),
                                  static_cast<std::uint32_t>(heapArea.size()));
      std::size_t blocks = 0;
      while (reader.next())
      {
         ++blocks;
         // Every yielded block spans at least 8 bytes, so an area of n bytes can hold at most n /
         // 8 of them.
         ASSERT_LE(blocks, heapArea.size() / 8) << "round " << round;
         ASSERT_GE(reader.blockSize, 8);
         // offset counts from the start of the area, so the whole block, header included, must end
         // inside it.
         ASSERT_LE(reader.offset + reader.blockSize, heapArea.size()) << "round " << round;
         const std::uint8_t* end = reader.datagram() + reader.datagramLength();
         ASSERT_LE(end, heapArea.data() + heapArea.size()) << "round " << round;
         // Reading each datagram byte into a volatile sink keeps the reads from being optimised
         // away, so ASan checks every byte the reader points at.
         volatile std::uint8_t sink = 0;
         for (const std::uint8_t* byte = reader.datagram(); byte != end; ++byte)
         {
            sink = static_cast<std::uint8_t>(sink ^ *byte);
         }
      }
   }
}

}  // namespace
