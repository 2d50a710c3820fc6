/*
 * Checks Tuple: its printed form, and parsing IPv4 text into a network-order socket address. It
 * also checks that building from text, a sockaddr or an in_addr gives equal tuples, along with the
 * any-interface and loopback tests and conversion between transport names and types. Every test is
 * table driven, and each row's input is attached to its failing expectations.
 */
#include "resip/sip/Tuple.h"

#include <arpa/inet.h>

#include <sstream>

#include <gtest/gtest.h>

namespace
{

using resip::Data;
using resip::Tuple;

// Renders a tuple through its stream operator so it can be compared as a string.
std::string printed(const Tuple& tuple)
{
   std::ostringstream stream;
   stream << tuple;
   return stream.str();
}

TEST(TuplePrinting, ShowsAddressPortTransportAndTargetDomain)
{
   const struct
   {
      const char* address;
      int port;
      resip::TransportType type;
      const char* domain;
      const char* expected;
   } cases[] = {
      {"1.2.3.4", 5060, resip::UDP, "", "[ V4 1.2.3.4:5060 UDP target domain=unspecified mFlowKey=0 ]"},
      {"192.168.1.20", 5062, resip::TCP, "", "[ V4 192.168.1.20:5062 TCP target domain=unspecified mFlowKey=0 ]"},
      {"10.0.0.1", 0, resip::UNKNOWN_TRANSPORT, "",
       "[ V4 10.0.0.1:0 UNKNOWN_TRANSPORT target domain=unspecified mFlowKey=0 ]"},
      {"255.255.255.255", 65535, resip::TLS, "pbx.example.org",
       "[ V4 255.255.255.255:65535 TLS target domain=pbx.example.org mFlowKey=0 ]"},
      {"not an address", 5060, resip::UDP, "", "[ V4 0.0.0.0:5060 UDP target domain=unspecified mFlowKey=0 ]"},
   };
   for (const auto& c : cases)
   {
      const Tuple tuple(c.address, c.port, resip::V4, c.type, c.domain);
      EXPECT_EQ(c.expected, printed(tuple)) << c.address;
   }
}

TEST(TupleParsing, KeepsAddressAndPortInNetworkOrder)
{
   const struct
   {
      const char* text;
      int port;
      const char* presentation;
   } cases[] = {
      {"192.0.2.1", 5060, "192.0.2.1"},   {"0.0.0.0", 0, "0.0.0.0"},    {"127.0.0.1", 65535, "127.0.0.1"},
      {"300.1.1.1", 1, "0.0.0.0"},        {"1.2.3", 2, "0.0.0.0"},      {"", 3, "0.0.0.0"},
   };
   for (const auto& c : cases)
   {
      const Tuple tuple(Data(c.text), c.port, resip::UDP);
      EXPECT_EQ(Data(c.presentation), tuple.presentationFormat()) << c.text;
      EXPECT_EQ(c.port, tuple.getPort()) << c.text;
      // toSockaddrIn holds the port in network byte order, so 5060 appears as htons(5060).
      EXPECT_EQ(htons(static_cast<uint16_t>(c.port)), tuple.toSockaddrIn().sin_port) << c.text;
      // The family is AF_INET even when the text did not parse.
      EXPECT_EQ(AF_INET, tuple.getSockaddr().sa_family) << c.text;
   }
}

TEST(TupleParsing, BuildsFromSocketAddressesAlike)
{
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_port = htons(4000);
   inet_pton(AF_INET, "198.51.100.7", &address.sin_addr);

   const Tuple fromText("198.51.100.7", 4000, resip::UDP);
   const Tuple fromSockaddr(reinterpret_cast<const sockaddr&>(address), resip::UDP);
   const Tuple fromInAddr(address.sin_addr, 4000, resip::UDP);
   // All three ways of building must compare equal, while a different transport or port must not.
   EXPECT_EQ(fromText, fromSockaddr);
   EXPECT_EQ(fromText, fromInAddr);
   EXPECT_NE(fromText, Tuple("198.51.100.7", 4000, resip::TCP));
   EXPECT_NE(fromText, Tuple("198.51.100.7", 4001, resip::UDP));
   // Ordering goes by port when address and transport match: 4000 sorts before 4001.
   EXPECT_TRUE(Tuple("198.51.100.7", 4000, resip::UDP) < Tuple("198.51.100.7", 4001, resip::UDP));
   // For equal tuples neither is less than the other, so ordering agrees with equality.
   EXPECT_FALSE(fromText < fromSockaddr);

   sockaddr_in6 v6{};
   v6.sin6_family = AF_INET6;
   // Given an IPv6 sockaddr, this constructor leaves the address at the any-interface value.
   const Tuple ignored(reinterpret_cast<const sockaddr&>(v6), resip::UDP);
   EXPECT_TRUE(ignored.isAnyInterface());
}

TEST(TupleClassification, AnyInterfaceAndLoopback)
{
   const struct
   {
      const char* address;
      bool any;
      bool loopback;
   } cases[] = {
      {"0.0.0.0", true, false},         {"127.0.0.1", false, true},  {"127.255.255.254", false, true},
      {"126.255.255.255", false, false}, {"128.0.0.1", false, false}, {"192.168.1.1", false, false},
      {"0.0.0.1", false, false},
   };
   for (const auto& c : cases)
   {
      const Tuple tuple(c.address, 5060, resip::UDP);
      EXPECT_EQ(c.any, tuple.isAnyInterface()) << c.address;
      EXPECT_EQ(c.loopback, tuple.isLoopback()) << c.address;
   }
}

TEST(TupleTransportNames, ConvertBothWays)
{
   // Name lookup ignores case, and unknown or empty names map to UNKNOWN_TRANSPORT.
   const struct
   {
      const char* name;
      resip::TransportType type;
   } cases[] = {{"UDP", resip::UDP}, {"udp", resip::UDP}, {"TCP", resip::TCP}, {"Tls", resip::TLS},
                {"bogus", resip::UNKNOWN_TRANSPORT}, {"", resip::UNKNOWN_TRANSPORT}};
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.type, Tuple::toTransport(c.name)) << c.name;
   }
   EXPECT_EQ(Data("UDP"), Tuple::toData(resip::UDP));
   // A value outside the enum prints as UNKNOWN_TRANSPORT rather than failing.
   EXPECT_EQ(Data("UNKNOWN_TRANSPORT"), Tuple::toData(static_cast<resip::TransportType>(99)));
}

}  // namespace
