#include "tunnel/dns/ConnectionPoint.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

resip::Tuple address(const char* ip, int port) { return resip::Tuple(resip::Data(ip), port, resip::V4); }

TEST(ConnectionPoint, PrimaryFromAnIpv4AddressIsNumeric)
{
   const ovt::ConnectionPoint point = ovt::primaryConnectionPoint("", address("192.168.1.10", 5090));
   EXPECT_TRUE(point.numeric);
   EXPECT_EQ(resip::Data("192.168.1.10:5090"), point.text);
   EXPECT_EQ(1, point.priority);
   EXPECT_EQ(resip::Data("192.168.1.10"), point.address.presentationFormat());
   EXPECT_EQ(5090, point.address.getPort());
   EXPECT_EQ(0u, point.firstFailure);
   EXPECT_EQ(0u, point.attempts);
}

TEST(ConnectionPoint, PrimaryFromANameKeepsTheConfiguredPort)
{
   const struct
   {
      // A name point keeps even a zero port, so whether a host fallback is allowed later is still
      // decided by the port.
      int port;
   } cases[] = {{5000}, {0}};
   for (const auto& c : cases)
   {
      const ovt::ConnectionPoint point = ovt::primaryConnectionPoint("tunnel.example", address("10.9.9.9", c.port));
      EXPECT_FALSE(point.numeric);
      EXPECT_EQ(resip::Data("tunnel.example"), point.text);
      EXPECT_EQ(1, point.priority);
      EXPECT_TRUE(point.address.isAnyInterface()) << "a name point's address is 0.0.0.0";
      EXPECT_EQ(c.port, point.address.getPort());
   }
}

TEST(ConnectionPoint, SecondaryTextsFollowTheirRules)
{
   const struct
   {
      const char* text;
      bool numeric;
      const char* pointText;
      const char* ip;
      int port;
   } cases[] = {
      {"10.1.1.1:5090", true, "10.1.1.1:5090", "10.1.1.1", 5090},
      {"backup.example:5090", false, "backup.example", "0.0.0.0", 5090},
      {"backup.example", false, "backup.example", "0.0.0.0", 0},
      {"backup.example:http", false, "backup.example", "0.0.0.0", 0},
      {"backup.example:70000", false, "backup.example", "0.0.0.0", 70000 % 65536},
      {"backup.example:-1", false, "backup.example", "0.0.0.0", 65535},
      {"backup.example:99999999999", false, "backup.example", "0.0.0.0", static_cast<int>(99999999999ULL % 65536)},
      {"10.1.1.1", false, "10.1.1.1", "0.0.0.0", 0},
      {"10.1.1.1:", true, "10.1.1.1:0", "10.1.1.1", 0},
      {":5090", false, "", "0.0.0.0", 5090},
      {"a:1:2", false, "a", "0.0.0.0", 1},
      {"", false, "", "0.0.0.0", 0},
   };
   std::vector<resip::Data> texts;
   for (const auto& c : cases)
   {
      texts.emplace_back(c.text);
   }
   // The list starts with a primary, so the test shows that appending keeps earlier entries and
   // that secondaries are numbered from the first appended text.
   std::vector<ovt::ConnectionPoint> points{ovt::primaryConnectionPoint("primary.example", address("0.0.0.0", 0))};
   ovt::appendSecondaryPoints(points, texts);

   ASSERT_EQ(texts.size() + 1, points.size());
   EXPECT_EQ(resip::Data("primary.example"), points[0].text) << "appending never clears";
   for (std::size_t i = 0; i < texts.size(); ++i)
   {
      const auto& c = cases[i];
      const ovt::ConnectionPoint& point = points[i + 1];
      EXPECT_EQ(c.numeric, point.numeric) << c.text;
      EXPECT_EQ(resip::Data(c.pointText), point.text) << c.text;
      EXPECT_EQ(resip::Data(c.ip), point.address.presentationFormat()) << c.text;
      EXPECT_EQ(c.port, point.address.getPort()) << c.text;
      // The priority follows the position among the texts. For example, the third text
      // "backup.example" (i = 2) gets 1000 * 3 = 3000.
      EXPECT_EQ(static_cast<std::int32_t>(1000 * (i + 1)), point.priority) << c.text;
   }
}

TEST(ConnectionPoint, FailuresAndTheFailoverInterval)
{
   ovt::ConnectionPoint point = ovt::ConnectionPoint::fromText("a.example", 1);
   // With no failure recorded, the point is never due, even with a huge `now` and a zero interval.
   EXPECT_FALSE(ovt::failoverDue(point, 1'000'000, 0)) << "no failure yet";

   ovt::recordFailure(point, 1000);
   ovt::recordFailure(point, 1050);
   EXPECT_EQ(2u, point.attempts);
   EXPECT_EQ(1000u, point.firstFailure) << "the first failure is kept";

   const struct
   {
      std::uint64_t now;
      std::uint32_t interval;
      bool due;
   } cases[] = {
      {1119, 120, false}, {1120, 120, true}, {1200, 120, true}, {1000, 0, true},
      {999, 120, true},  // clock set back below the first failure
      {1000 + 0xFFFFFFFFull, 0xFFFFFFFFu, true}, {1000 + 0xFFFFFFFEull, 0xFFFFFFFFu, false},
   };
   // The cases pin the rule that a point is due once now minus firstFailure reaches the interval:
   // 1119 − 1000 = 119 < 120 is not due, and 1120 is. A `now` below the first failure counts as
   // due. With interval 0xFFFFFFFF the boundary sits exactly at 1000 + 0xFFFFFFFF.
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.due, ovt::failoverDue(point, c.now, c.interval)) << c.now << " / " << c.interval;
   }
}

}  // namespace
