/*
 * Checks resip::DnsUtil's address helpers: which text counts as an IPv4 address or as any IP
 * address, conversion between dotted text and in_addr, and the local interface list and host name,
 * the last two compared with the running machine.
 */
#include "resip/rutil/DnsUtil.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace
{

using resip::Data;
using resip::DnsUtil;

TEST(DnsUtilAddressText, RecognisesDottedIpV4Only)
{
   const struct
   {
      const char* text;
      bool v4;
      bool ip;
   } cases[] = {
      {"1.2.3.4", true, true},
      {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},
      {"192.168.001.010", true, true},
      {"256.1.1.1", false, false},
      {"1.2.3.256", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1.2.3.4.", false, false},
      {".1.2.3", false, false},
      {"1..2.3", false, false},
      {"1234.1.1.1", false, false},
      {"1.2.3.a", false, false},
      {" 1.2.3.4", false, false},
      {"1.2.3.4 ", false, false},
      {"-1.2.3.4", false, false},
      {"", false, false},
      {"pbx.example.org", false, false},
      {"::1", false, true},
      {"fe80::1", false, true},
      {"2001:db8::", false, true},
      {":::", false, false},
   };
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.v4, DnsUtil::isIpV4Address(c.text)) << '"' << c.text << '"';
      EXPECT_EQ(c.ip, DnsUtil::isIpAddress(c.text)) << '"' << c.text << '"';
   }
}

TEST(DnsUtilAddressText, ConvertsBothWays)
{
   in_addr address{};
   ASSERT_TRUE(DnsUtil::inet_pton("203.0.113.9", address));
   // In host order 0xCB007109 reads CB=203, 00=0, 71=113, 09=9.
   EXPECT_EQ(htonl(0xCB007109), address.s_addr);
   EXPECT_EQ(Data("203.0.113.9"), DnsUtil::inet_ntop(address));
   EXPECT_FALSE(DnsUtil::inet_pton("203.0.113", address));
   EXPECT_FALSE(DnsUtil::inet_pton("", address));
}

TEST(DnsUtilInterfaces, ThisMachineHasItsLoopback)
{
   // Each entry pairs an interface name with an IPv4 address; the loopback must be among them, and
   // every address listed must be IPv4.
   const auto interfaces = DnsUtil::getInterfaces();
   const auto loopback = std::find_if(interfaces.begin(), interfaces.end(),
                                      [](const std::pair<Data, Data>& entry) { return entry.second == "127.0.0.1"; });
   ASSERT_NE(interfaces.end(), loopback);
   for (const auto& entry : interfaces)
   {
      EXPECT_TRUE(DnsUtil::isIpV4Address(entry.second)) << entry.first << " " << entry.second;
   }

   // Filtering by the loopback's name returns only entries of that interface; an unknown name
   // returns none.
   const auto onlyThatOne = DnsUtil::getInterfaces(loopback->first);
   ASSERT_FALSE(onlyThatOne.empty());
   for (const auto& entry : onlyThatOne)
   {
      EXPECT_EQ(loopback->first, entry.first);
   }
   EXPECT_TRUE(DnsUtil::getInterfaces("no-such-interface0").empty());
}

TEST(DnsUtilHostName, IsTheSystemsName)
{
   char name[256] = {0};
   // One byte is held back, so name stays NUL-terminated even if gethostname truncates.
   ASSERT_EQ(0, ::gethostname(name, sizeof(name) - 1));
   EXPECT_EQ(Data(name), DnsUtil::getLocalHostName());
}

}  // namespace
