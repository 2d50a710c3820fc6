// The phones' SIP transport: the address the phones know the bridge by, the multicast joins, and a
// port that is taken. The InNamespace tests run only inside the namespaces support/run_in_namespace.sh makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BridgeHarness.h"
#include "bridge/UdpAndMCastTransport.h"
#include "resip/BaseException.h"
#include "support/LogCapture.h"

namespace
{

std::string boundLine(const UdpAndMCastTransport& transport)
{
   return "Main local UDP transport is bound to " + std::string(transport.boundIp.c_str()) + ":" +
          std::to_string(transport.boundPort);
}

TEST(UdpAndMCastTransport, ASpecificAddressIsTheBoundAddress)
{
   tunneltest::LogCapture log(resip::Log::Debug);
   resip::SipStack stack;
   UdpAndMCastTransport transport(stack, "127.0.0.1", 0);
   EXPECT_EQ("127.0.0.1", transport.boundIp);
   EXPECT_NE(0, transport.boundPort);
   EXPECT_EQ(transport.port(), transport.boundPort);
   EXPECT_TRUE(transport.detectBoundAddress());
   EXPECT_EQ(2U, log.count(boundLine(transport))) << log.text();
}

TEST(UdpAndMCastTransport, ATakenPortMakesTheConstructorThrow)
{
   resip::SipStack stack;
   UdpAndMCastTransport first(stack, "127.0.0.1", 0);
   EXPECT_THROW(UdpAndMCastTransport(stack, "127.0.0.1", first.boundPort), resip::BaseException);
}

TEST(InNamespace, TheFirstRealInterfaceNamesATransportOnTheAnyAddress)
{
   if (bridgetest::namespaceSetup() != "loopback-and-veth")
   {
      GTEST_SKIP() << "runs in the namespace of run_in_namespace.sh loopback-and-veth";
   }
   tunneltest::LogCapture log(resip::Log::Debug);
   resip::SipStack stack;
   UdpAndMCastTransport transport(stack, "0.0.0.0", 0);
   EXPECT_EQ("192.0.2.1", transport.boundIp);
   EXPECT_TRUE(log.has("NOTICE", boundLine(transport))) << log.text();
   EXPECT_TRUE(transport.joined);
   EXPECT_TRUE(log.has("NOTICE", "Interface 192.0.2.1 is joined to multicast group 224.0.1.75")) << log.text();
}

TEST(InNamespace, WithLoopbackAloneTheAddressStaysUnknownAndTheJoinIsStillTried)
{
   if (bridgetest::namespaceSetup() != "loopback-only")
   {
      GTEST_SKIP() << "runs in the namespace of run_in_namespace.sh loopback-only";
   }
   tunneltest::LogCapture log(resip::Log::Debug);
   resip::SipStack stack;
   UdpAndMCastTransport transport(stack, "0.0.0.0", 0);
   EXPECT_EQ("0.0.0.0", transport.boundIp);
   EXPECT_FALSE(transport.detectBoundAddress());
   EXPECT_EQ(2U, log.count(boundLine(transport))) << log.text();
   const bool joinedLoopback = log.has("NOTICE", "Interface 127.0.0.1 is joined to multicast group 224.0.1.75");
   const bool refusedLoopback = log.countStarting("Failed to join interface 127.0.0.1 to multicast group, error(") == 1;
   EXPECT_TRUE(joinedLoopback != refusedLoopback) << log.text();
   EXPECT_EQ(joinedLoopback, transport.joined);
}

}  // namespace
