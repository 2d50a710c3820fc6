// The packed IPv4 socket address: its bytes, its two texts, and the mapping tables' IPv4 key order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "MediaTestKit.h"
#include "bridge/media/PackedAddress.h"
#include "bridge/media/RtpMediumConnection.h"

namespace
{
using mediatest::ip;
using mediatest::net;

// One row holds an address and host-order port, the eight wire bytes expected to unpack to it, and
// its key and address texts.
struct AddressCase
{
   const char* dotted;
   std::uint16_t port;
   std::uint8_t wire[8];
   const char* keyText;
   const char* addressText;
};

const AddressCase addressCases[] = {
   {"192.168.1.10", 5004, {0x02, 0x00, 0x13, 0x8c, 0xc0, 0xa8, 0x01, 0x0a}, "a01a8c08c130002", "192.168.1.10:5004"},
   {"10.0.0.1", 256, {0x02, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x01}, "100000a00010002", "10.0.0.1:256"},
   {"192.168.1.20", 4000, {0x02, 0x00, 0x0f, 0xa0, 0xc0, 0xa8, 0x01, 0x14}, "1401a8c0a00f0002", "192.168.1.20:4000"},
   {"0.0.0.0", 0, {0x02, 0, 0, 0, 0, 0, 0, 0}, "2", "0.0.0.0:0"},
   {"255.255.255.255", 65535, {0x02, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "ffffffffffff0002",
    "255.255.255.255:65535"},
};

// For every row, packing, both texts, unpacking from wire, field extraction and conversion to
// sockaddr_in must all agree. The sockaddr also gives the same address text.
TEST(PackedAddress, PacksTextsAndUnpacksEveryCase)
{
   for (const AddressCase& c : addressCases)
   {
      const ovt::PackedAddress packed = ovt::packAddress(net(c.port), ip(c.dotted));
      EXPECT_EQ(ovt::keyText(packed), c.keyText) << c.addressText;
      EXPECT_EQ(ovt::addressText(packed), c.addressText);
      EXPECT_EQ(ovt::packAddressFromWire(c.wire), packed) << c.addressText;
      EXPECT_EQ(ovt::packedPort(packed), net(c.port)) << c.addressText;
      EXPECT_EQ(ovt::packedIp(packed), ip(c.dotted)) << c.addressText;
      const sockaddr_in socketAddress = ovt::toSockaddr(packed);
      EXPECT_EQ(socketAddress.sin_family, AF_INET);
      EXPECT_EQ(socketAddress.sin_port, net(c.port));
      EXPECT_EQ(socketAddress.sin_addr.s_addr, ip(c.dotted));
      EXPECT_EQ(ovt::addressText(socketAddress), c.addressText);
   }
}

TEST(PackedAddress, WireFamilyBytesAreTakenAsTwo)
{
   const std::uint8_t wire[8] = {0xde, 0xad, 0x0f, 0xa0, 0xc0, 0xa8, 0x01, 0x14};
   EXPECT_EQ(ovt::keyText(ovt::packAddressFromWire(wire)), "1401a8c0a00f0002");
}

TEST(PackedAddress, IpTextsAreDottedAndLittleEndianHex)
{
   const struct
   {
      const char* dotted;
      const char* keyText;
      std::uint32_t keyNumber;
   } cases[] = {
      {"192.168.1.10", "a01a8c0", 0x0a01a8c0u},
      {"10.0.0.1", "100000a", 0x0100000au},
      {"127.0.0.2", "200007f", 0x0200007fu},
      {"0.0.0.0", "0", 0},
   };
   for (const auto& c : cases)
   {
      EXPECT_EQ(ovt::ipText(ip(c.dotted)), c.dotted);
      EXPECT_EQ(ovt::ipKeyText(ip(c.dotted)), c.keyText) << c.dotted;
      EXPECT_EQ(ovt::ipKeyNumber(ip(c.dotted)), c.keyNumber) << c.dotted;
   }
}

TEST(PackedAddress, MappingKeysOrderByTheirLittleEndianNumber)
{
   // 127.0.0.2 reads as 0x0200007f and so follows 200.0.0.1 (0x010000c8), whatever the host's order.
   std::multimap<std::uint32_t, int, ovt::IpKeyLess> table;
   table.emplace(ip("127.0.0.2"), 4);
   table.emplace(ip("200.0.0.1"), 3);
   table.emplace(ip("10.0.0.1"), 1);
   table.emplace(ip("127.0.0.1"), 2);
   int expected = 1;
   for (const auto& entry : table)
   {
      EXPECT_EQ(entry.second, expected++);
   }
}

// The learnt port appears in parentheses after the local port, and "= partner" appears only once a
// partner is set. A default connection shows all-zero addresses.
TEST(RtpMediumConnection, TextShowsLearntPortAndPartnerOnlyWhenSet)
{
   const auto plain = mediatest::connection("192.168.1.10", 5004, "10.0.0.7", 5004);
   EXPECT_EQ(plain->text(), "mc{ 192.168.1.10:5004 <=> 10.0.0.7:5004 }");

   auto learnt = mediatest::connection("192.168.1.10", 5004, "10.0.0.7", 5004);
   ovt::RtpMediumConnectionTestAccess::setActualPort(*learnt, net(5006));
   EXPECT_EQ(learnt->text(), "mc{ 192.168.1.10:5004(5006) <=> 10.0.0.7:5004 }");

   ovt::RtpMediumConnectionTestAccess::setPartner(*learnt, ip("192.168.1.30"), net(5000));
   EXPECT_EQ(learnt->text(), "mc{ 192.168.1.10:5004(5006) <=> 10.0.0.7:5004 = 192.168.1.30:5000 }");

   const ovt::RtpMediumConnection fresh;
   EXPECT_EQ(fresh.text(), "mc{ 0.0.0.0:0 <=> 0.0.0.0:0 }");
}

}  // namespace
