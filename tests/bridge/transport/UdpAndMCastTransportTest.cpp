// The phones' SIP transport: the address the phones know the bridge by, the multicast joins, and a
// port that is taken. The InNamespace tests run only inside the namespaces support/run_in_namespace.sh makes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "BridgeHarness.h"
#include "UdpPeer.h"
#include "bridge/UdpAndMCastTransport.h"
#include "resip/BaseException.h"
#include "resip/SipMessage.h"
#include "support/LogCapture.h"

namespace
{

// The exact text the transport logs for its bound address, built from the same fields, so a test
// can count or find that line.
std::string boundLine(const UdpAndMCastTransport& transport)
{
   return "Main local UDP transport is bound to " + std::string(transport.boundIp.c_str()) + ":" +
          std::to_string(transport.boundPort);
}

// An explicit address is kept as given, while port 0 lets the system pick the port, which port()
// and boundPort must agree on.
TEST(UdpAndMCastTransport, ASpecificAddressIsTheBoundAddress)
{
   tunneltest::LogCapture log(resip::Log::Debug);
   resip::SipStack stack;
   UdpAndMCastTransport transport(stack, "127.0.0.1", 0);
   EXPECT_EQ("127.0.0.1", transport.boundIp);
   EXPECT_NE(0, transport.boundPort);
   EXPECT_EQ(transport.port(), transport.boundPort);
   EXPECT_TRUE(transport.detectBoundAddress());
   // Two lines are expected once construction and the one explicit detectBoundAddress call above
   // have both run.
   EXPECT_EQ(2U, log.count(boundLine(transport))) << log.text();
}

// A second transport on the first's address and port cannot bind, and this must surface as
// resip::BaseException from the constructor.
TEST(UdpAndMCastTransport, ATakenPortMakesTheConstructorThrow)
{
   resip::SipStack stack;
   UdpAndMCastTransport first(stack, "127.0.0.1", 0);
   EXPECT_THROW(UdpAndMCastTransport(stack, "127.0.0.1", first.boundPort), resip::BaseException);
}

TEST(InNamespace, TheFirstRealInterfaceNamesATransportOnTheAnyAddress)
{
   // namespaceSetup reports which namespace the run is in, so outside the matching one the test is
   // skipped, not failed.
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
   // Inequality of two bools is an exclusive or: exactly one of the joined or refused lines must
   // appear, and joined must say which.
   EXPECT_TRUE(joinedLoopback != refusedLoopback) << log.text();
   EXPECT_EQ(joinedLoopback, transport.joined);
}

// The stack's next message from the phones, or nothing after `timeout` of passes.
std::unique_ptr<resip::Message> nextMessage(resip::SipStack& stack, std::chrono::milliseconds timeout)
{
   const auto deadline = std::chrono::steady_clock::now() + timeout;
   // Each pass selects for at most 20 ms and lets the stack process, until it holds a message or
   // the deadline passes; a message already waiting skips the loop.
   while (!stack.hasMessage() && std::chrono::steady_clock::now() < deadline)
   {
      resip::FdSet fds;
      stack.buildFdSet(fds);
      fds.selectMilliSeconds(20);
      stack.process(fds);
   }
   // The pointer from receiveAny is wrapped, so the caller owns the message; with nothing received
   // the result is empty.
   return std::unique_ptr<resip::Message>(stack.hasMessage() ? stack.receiveAny() : nullptr);
}

// A transport bound to one interface address, not the any address, must still receive datagrams
// sent to the multicast group.
TEST(InNamespace, BoundToOneInterfaceTheTransportStillHearsTheSipMulticastGroup)
{
   if (bridgetest::namespaceSetup() != "loopback-and-veth")
   {
      GTEST_SKIP() << "runs in the namespace of run_in_namespace.sh loopback-and-veth";
   }
   tunneltest::LogCapture log(resip::Log::Debug);
   resip::SipStack stack;
   auto owned = std::make_unique<UdpAndMCastTransport>(stack, "192.0.2.1", 0);
   // The port is read before the move, since owned is empty once the stack holds the transport.
   const std::uint16_t port = owned->boundPort;
   stack.addTransport(std::move(owned));

   // The phone sits on the same interface so its group datagram leaves through it.
   const bridgetest::UdpPeer phone(0, "192.0.2.1");
   const std::string from = "192.0.2.1:" + std::to_string(phone.port());
   phone.sendTo("224.0.1.75", port,
                "OPTIONS sip:192.0.2.1:" + std::to_string(port) + " SIP/2.0\r\n"
                "Via: SIP/2.0/UDP " + from + ";branch=z9hG4bKgroup1;rport\r\n"
                "Max-Forwards: 70\r\n"
                "From: <sip:100@" + from + ">;tag=a\r\n"
                "To: <sip:192.0.2.1>\r\n"
                "Call-ID: group-1@192.0.2.1\r\n"
                "CSeq: 1 OPTIONS\r\n"
                "Content-Length: 0\r\n\r\n");

   const std::unique_ptr<resip::Message> received = nextMessage(stack, std::chrono::seconds(3));
   // The cast is null when nothing arrived or the message is not a SIP message, and the assertion
   // then stops the test.
   const auto* request = dynamic_cast<const resip::SipMessage*>(received.get());
   ASSERT_NE(request, nullptr) << "nothing sent to the group reached the transport\n" << log.text();
   EXPECT_EQ(request->header(resip::h_CallId).value(), "group-1@192.0.2.1");
}

}  // namespace
