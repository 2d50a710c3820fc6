// Whether a URI names the bridge or its PBX, retargeting to the PBX, and the Record-Route entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "SipText.h"
#include "bridge/sip/BridgeIdentity.h"

namespace
{

using ovt::BridgeIdentity;
using siptest::uriText;

BridgeIdentity bridgeAt(const char* ip, std::uint16_t port)
{
   BridgeIdentity identity;
   identity.boundIp = ip;
   identity.boundPort = port;
   identity.uniqueId = "sbc.0a1b2c3d";
   return identity;
}

BridgeIdentity withPbx(const char* ip, std::uint16_t port, bool set = true)
{
   BridgeIdentity identity = bridgeAt("192.168.1.10", 5060);
   identity.pbxSet = set;
   identity.pbxSipIp = ip;
   identity.pbxSipPort = port;
   return identity;
}

struct UriCase
{
   const char* boundIp;
   std::uint16_t boundPort;
   const char* uri;
   bool namesBridge;
};

TEST(BridgeIdentity, NamesTheBridgeByExactHostAndPortWith5060ForNone)
{
   const UriCase cases[] = {
      {"192.168.1.10", 5060, "sip:100@192.168.1.10", true},
      {"192.168.1.10", 5060, "sip:100@192.168.1.10:5060", true},
      {"192.168.1.10", 5060, "sip:192.168.1.10;lr", true},
      {"192.168.1.10", 5070, "sip:100@192.168.1.10", false},
      {"192.168.1.10", 5070, "sip:100@192.168.1.10:5070", true},
      {"192.168.1.10", 5070, "sip:100@192.168.1.10:5060", false},
      {"192.168.1.10", 0, "sip:100@192.168.1.10", true},
      {"192.168.1.10", 0, "sip:100@192.168.1.10:5060", true},
      {"192.168.1.10", 5060, "sip:100@192.168.1.100", false},
      {"192.168.1.10", 5060, "sip:100@192.168.1.1", false},
      {"myhost", 5060, "sip:100@MyHost", false},
      {"myhost", 5060, "sip:100@myhost", true},
      {"", 5060, "sip:100@192.168.1.10", false},
   };
   for (const UriCase& c : cases)
   {
      EXPECT_EQ(bridgeAt(c.boundIp, c.boundPort).namesBridge(resip::Uri(c.uri)), c.namesBridge)
         << c.uri << " against " << c.boundIp << ":" << c.boundPort;
   }
}

TEST(BridgeIdentity, OnlyTheLow16BitsOfAUriPortCount)
{
   resip::Uri uri("sip:100@192.168.1.10");
   uri.port() = 5070 + 65536;
   EXPECT_TRUE(bridgeAt("192.168.1.10", 5070).namesBridge(uri));
   EXPECT_FALSE(bridgeAt("192.168.1.10", 5060).namesBridge(uri));
}

TEST(BridgeIdentity, OnlyItsOwnRecordRouteValueIsTheBridgesRecordRoute)
{
   struct Case
   {
      const char* uri;
      bool ownRecordRoute;
   } const cases[] = {
      {"sip:TarvokSBC@192.168.1.10:5060;user=proxy;tnlid=sbc.0a1b2c3d", true},
      {"sip:TarvokSBC@192.168.1.10;tnlid=sbc.0a1b2c3d", true},
      {"sip:TarvokSBC@192.168.1.10:5060;user=proxy", false},
      {"sip:TarvokSBC@192.168.1.10:5060;user=proxy;tnlid=sbc.ffffffff", false},
      {"sip:200@192.168.1.10:5060;user=proxy;tnlid=sbc.0a1b2c3d", false},
      {"sip:TarvokSBC@192.168.1.10:5070;user=proxy;tnlid=sbc.0a1b2c3d", false},
      {"sip:200@192.168.1.10", false},
      {"sip:192.168.1.10;lr", false},
   };
   for (const auto& c : cases)
   {
      EXPECT_EQ(bridgeAt("192.168.1.10", 5060).isOwnRecordRoute(resip::Uri(c.uri)), c.ownRecordRoute) << c.uri;
   }
}

struct PbxCase
{
   BridgeIdentity identity;
   const char* uri;
   bool namesPbx;
};

TEST(BridgeIdentity, NamesThePbxOnlyWhenConfiguredWithItsHostAndPort)
{
   const PbxCase cases[] = {
      {withPbx("10.0.0.5", 5080), "sip:200@10.0.0.5:5080", true},
      {withPbx("10.0.0.5", 5080), "sip:200@10.0.0.5", false},
      {withPbx("10.0.0.5", 5080), "sip:200@10.0.0.5:5060", false},
      {withPbx("10.0.0.5", 5060), "sip:200@10.0.0.5", true},
      {withPbx("10.0.0.5", 5060), "sip:200@10.0.0.5:5060", true},
      {withPbx("10.0.0.5", 0), "sip:200@10.0.0.5", true},
      {withPbx("10.0.0.5", 0), "sip:200@10.0.0.5:5060", false},
      {withPbx("10.0.0.5", 5080), "sip:200@10.0.0.6:5080", false},
      {withPbx("pbx.example", 5080), "sip:200@PBX.example:5080", false},
      {withPbx("10.0.0.5", 5080, false), "sip:200@10.0.0.5:5080", false},
      {withPbx("", 0, true), "sip:200@10.0.0.5", false},
   };
   for (const PbxCase& c : cases)
   {
      EXPECT_EQ(c.identity.namesPbx(resip::Uri(c.uri)), c.namesPbx)
         << c.uri << " against " << c.identity.pbxSipIp << ":" << c.identity.pbxSipPort;
   }
}

TEST(BridgeIdentity, PointingAtThePbxKeepsUserAndParametersAndWritesNoPortZero)
{
   resip::Uri uri("sip:100@192.168.1.10:5060;transport=udp");
   withPbx("10.0.0.5", 5080).pointAtPbx(uri);
   EXPECT_EQ(uriText(uri), "sip:100@10.0.0.5:5080;transport=udp");
   withPbx("10.0.0.7", 0).pointAtPbx(uri);
   EXPECT_EQ(uriText(uri), "sip:100@10.0.0.7;transport=udp");
   withPbx("10.0.0.8", 5060).pointAtPbx(uri);
   EXPECT_EQ(uriText(uri), "sip:100@10.0.0.8:5060;transport=udp");
}

TEST(BridgeIdentity, RecordRouteEntryIsTheBridgesProxyUriWithoutLr)
{
   std::ostringstream text;
   text << bridgeAt("192.168.1.10", 5070).recordRoute();
   EXPECT_EQ(text.str(), "<sip:TarvokSBC@192.168.1.10:5070;user=proxy;tnlid=sbc.0a1b2c3d>");
   EXPECT_TRUE(bridgeAt("192.168.1.10", 5070).namesBridge(bridgeAt("192.168.1.10", 5070).recordRoute().uri()));
}

}  // namespace
