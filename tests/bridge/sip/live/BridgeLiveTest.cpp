// SIP crossing a live bridge both ways: a UDP socket on loopback plays the phone, the test tunnel
// server plays the PBX behind the tunnel, and the bridge runs its own per-pass work between them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BridgeTestAccess.h"
#include "BridgeUnderTest.h"
#include "SipText.h"
#include "UdpPeer.h"
#include "bridge/Bridge.h"
#include "bridge/UdpAndMCastTransport.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/SipStack.h"
#include "service/TimedFdSet.h"
#include "support/LogCapture.h"
#include "support/TestTunnelServer.h"

namespace
{

using siptest::headerLines;
using siptest::requestUriText;
using siptest::wireText;
using Lines = std::vector<std::string>;
using Access = ovt::BridgeTestAccess;

// A phone's SIP socket on 127.0.0.1: what has arrived, parsed.
class PhoneSocket : public bridgetest::UdpPeer
{
 public:
   // Returns null when receive yields nothing, and also when the datagram does not parse, because
   // make's null is passed on. The draining loops below stop on that null.
   std::unique_ptr<resip::SipMessage> take() const
   {
      std::string bytes;
      if (!receive(bytes, 0))
      {
         return nullptr;
      }
      return std::unique_ptr<resip::SipMessage>(resip::SipMessage::make(resip::Data(bytes)));
   }
};

class BridgeLive : public ::testing::Test
{
 protected:
   BridgeLive() : bridge(siptest::makeBridge(false))
   {
      auto stack = std::make_unique<resip::SipStack>();
      auto transport = std::make_unique<UdpAndMCastTransport>(*stack, "127.0.0.1", 0);
      // The raw pointer is taken before the move, because `transport` is empty afterwards.
      UdpAndMCastTransport* const localTransport = transport.get();
      stack->addTransport(std::move(transport));
      Access::giveSipStack(*bridge, std::move(stack), localTransport);
      // The tunnel connects from loopback to the test server's port. `server` is declared before
      // `bridge`, so it is already built when this runs.
      ovt::BridgeTestAccess::giveTunnel(*bridge, std::make_unique<ovt::TunnelTcp>(
         *bridge, resip::Tuple("127.0.0.1", 0, resip::V4, resip::TCP),
         resip::Tuple("127.0.0.1", server.port(), resip::V4, resip::TCP), 1, 0x1234u, resip::Data("T")));
   }

   // init must succeed before connect. The passes then run until the bridge itself reports the
   // tunnel connected, and the captured log is printed on failure.
   void SetUp() override
   {
      ASSERT_TRUE(ovt::BridgeTestAccess::tunnel(*bridge)->init());
      ASSERT_TRUE(ovt::BridgeTestAccess::tunnel(*bridge)->connect());
      ASSERT_TRUE(runUntil([&] { return bridge->isTunnelConnected(); })) << log.text();
   }

   // A null tunnel detaches the bridge's tunnel while the server and the bridge still exist.
   void TearDown() override { ovt::BridgeTestAccess::giveTunnel(*bridge, nullptr); }

   std::uint16_t bridgePort() const { return bridge->identity().boundPort; }
   std::string ownRecordRoute() const
   {
      return "Record-Route: <sip:TarvokSBC@127.0.0.1:" + std::to_string(bridgePort()) +
             ";user=proxy;tnlid=sbc.0a1b2c3d>";
   }

   // One pass of the run loop over this bridge, its wait capped at 20 ms, then the server's news.
   void pass()
   {
      // buildFdSet runs first so that select also waits on the bridge's descriptors. lowerTimeout
      // then caps the wait, and process reads what select found.
      ovt::TimedFdSet fds;
      bridge->buildFdSet(fds);
      fds.lowerTimeout(20);
      fds.select();
      bridge->process(fds);
      server.pump();
   }

   template <typename Done>
   bool runUntil(Done done)
   {
      // done is checked only after a pass, so at least one pass always runs. The result is false
      // once 5 seconds have gone by.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < deadline)
      {
         pass();
         if (done())
         {
            return true;
         }
      }
      return false;
   }

   // The PBX sends a SIP text through the tunnel.
   void pbxSends(const std::string& text)
   {
      // The text gets the "Sip0" tag, is hex-encoded and posted as a send command. The wait ends
      // when the server answers that command id, not when the bridge has handled the packet.
      const int id = server.post(R"({"cmd": "send", "hex": ")" + tunneltest::hexOf("Sip0" + text) + "\"}");
      ASSERT_TRUE(runUntil([&] { return server.answered(id); }));
   }

   // The "Sip0" packets the PBX has received, tag included.
   std::vector<std::string> pbxReceived() const
   {
      // Every call rescans all "packet" events, so packets accumulate and front() is always the
      // first one. The values are still hex, and callers decode them with fromHex.
      std::vector<std::string> packets;
      for (const tunneltest::ServerEvent& event : server.eventsNamed("packet"))
      {
         if (event.field("tag") == "Sip0")
         {
            packets.push_back(event.field("hex"));
         }
      }
      return packets;
   }

   std::unique_ptr<resip::SipMessage> phoneReceives()
   {
      std::unique_ptr<resip::SipMessage> received;
      // Returns the first datagram that parses, or null after the 5-second deadline.
      runUntil([&] { return (received = phone.take()) != nullptr; });
      return received;
   }

   // The first final response that reaches the phone; null when none comes in time.
   std::unique_ptr<resip::SipMessage> phoneFinalAnswer()
   {
      std::unique_ptr<resip::SipMessage> answer;
      runUntil([&] {
         // Each pass drains every queued datagram. Requests and provisional responses are dropped,
         // and isResponse is checked first because only responses carry a status line.
         for (auto got = phone.take(); got; got = phone.take())
         {
            if (got->isResponse() && got->header(resip::h_StatusLine).statusCode() >= 200)
            {
               answer = std::move(got);
               return true;
            }
         }
         return false;
      });
      return answer;
   }

   // Log, server, bridge and phone are built in declaration order and destroyed in reverse, so the
   // bridge goes before the server it talks to. Capture starts at Debug level.
   tunneltest::LogCapture log{resip::Log::Debug};
   tunneltest::TestTunnelServer server;
   std::unique_ptr<ovt::Bridge> bridge;
   PhoneSocket phone;
};

// Two hex digits make one byte, so "5369" gives "Si". An odd trailing digit is dropped, and a pair
// that is not hex makes std::stoi throw std::invalid_argument.
std::string fromHex(const std::string& hex)
{
   std::string bytes;
   for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
   {
      bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
   }
   return bytes;
}

// The tests below rewrite the "Content-Length: 0" line, the branch and the Call-ID of this text,
// so those substrings must stay exactly as written.
std::string phoneInvite(std::uint16_t phonePort, std::uint16_t bridgePort)
{
   const std::string phone = "127.0.0.1:" + std::to_string(phonePort);
   return "INVITE sip:200@127.0.0.1:" + std::to_string(bridgePort) + " SIP/2.0\r\n"
          "Via: SIP/2.0/UDP " + phone + ";branch=z9hG4bKphone1;rport\r\n"
          "Max-Forwards: 70\r\n"
          "From: <sip:100@" + phone + ">;tag=phone-tag\r\n"
          "To: <sip:200@127.0.0.1:" + std::to_string(bridgePort) + ">\r\n"
          "Call-ID: phone-call@127.0.0.1\r\n"
          "CSeq: 1 INVITE\r\n"
          "Contact: <sip:100@" + phone + ">\r\n"
          "Content-Length: 0\r\n\r\n";
}

TEST_F(BridgeLive, PhoneCallReachesThePbxRetargetedAndItsAnswerComesBack)
{
   phone.sendTo(bridgePort(), phoneInvite(phone.port(), bridgePort()));
   // Waits for the first "Sip0" packet to arrive at the PBX side of the tunnel.
   ASSERT_TRUE(runUntil([&] { return !pbxReceived().empty(); })) << log.text();

   const std::string packet = fromHex(pbxReceived().front());
   ASSERT_EQ(packet.substr(0, 4), "Sip0");
   EXPECT_TRUE(log.contains("Sent to tunnel:\n" + packet.substr(4))) << log.contents();
   std::unique_ptr<resip::SipMessage> sent(resip::SipMessage::make(resip::Data(packet.substr(4))));
   ASSERT_TRUE(sent);
   EXPECT_EQ(requestUriText(*sent), "sip:200@10.0.0.5:5080");
   EXPECT_EQ(headerLines(*sent, "Record-Route"), Lines{ownRecordRoute()});
   EXPECT_EQ(headerLines(*sent, "To"), Lines{"To: <sip:200@10.0.0.5:5080>"});
   // The bridge decrements Max-Forwards on forwarding, so 70 becomes 69.
   EXPECT_EQ(headerLines(*sent, "Max-Forwards"), Lines{"Max-Forwards: 69"});
   const Lines vias = headerLines(*sent, "Via");
   ASSERT_EQ(vias.size(), 1u) << "no Via of the bridge toward the tunnel";
   // find(...) == 0 requires the line to start with this text. Parameters after the branch are
   // left unchecked.
   EXPECT_EQ(vias[0].find("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(phone.port()) + ";branch=z9hG4bKphone1;"), 0u);

   // The PBX side answers with its own Via on top of the phone's.
   const std::string phoneAddress = "127.0.0.1:" + std::to_string(phone.port());
   // The top Via is the PBX side's own, and the phone's Via sits below it.
   pbxSends("SIP/2.0 180 Ringing\r\n"
            "Via: SIP/2.0/TCP 10.0.0.9:5090;branch=z9hG4bK-524287-1---pbxside\r\n"
            "Via: SIP/2.0/UDP " + phoneAddress + ";branch=z9hG4bKphone1;rport\r\n"
            "From: <sip:100@" + phoneAddress + ">;tag=phone-tag\r\n"
            "To: <sip:200@10.0.0.5:5080>;tag=pbx-tag\r\n"
            "Call-ID: phone-call@127.0.0.1\r\n"
            "CSeq: 1 INVITE\r\n\r\n");
   std::unique_ptr<resip::SipMessage> ringing;
   ASSERT_TRUE(runUntil([&] {
      for (auto got = phone.take(); got; got = phone.take())
      {
         // Only the 180 is wanted here; any other datagram is discarded.
         if (got->header(resip::h_StatusLine).statusCode() == 180)
         {
            ringing = std::move(got);
            return true;
         }
      }
      return false;
   })) << log.text();
   // The phone must get back only its own Via, so the PBX side's top Via is removed on the way
   // out.
   EXPECT_EQ(headerLines(*ringing, "Via"), Lines{"Via: SIP/2.0/UDP " + phoneAddress + ";branch=z9hG4bKphone1;rport"});
}

TEST_F(BridgeLive, PbxCallReachesThePhoneThroughTheBridgeAndTheAnswerGoesBackWithBothVias)
{
   const std::string phoneUri = "sip:100@127.0.0.1:" + std::to_string(phone.port());
   // The Route names the bridge's own loopback port, so the bridge must strip it before
   // forwarding.
   pbxSends("INVITE " + phoneUri + " SIP/2.0\r\n"
            "Via: SIP/2.0/TCP 10.0.0.5:5080;branch=z9hG4bK-524287-1---0123456789abcdef\r\n"
            "Max-Forwards: 70\r\n"
            "Route: <sip:127.0.0.1:" + std::to_string(bridgePort()) + ";lr>\r\n"
            "Record-Route: <sip:pbx.example;lr>\r\n"
            "From: <sip:200@10.0.0.5:5080>;tag=pbx-tag\r\n"
            "To: <" + phoneUri + ">\r\n"
            "Call-ID: pbx-call@10.0.0.5\r\n"
            "CSeq: 5 INVITE\r\n"
            "Contact: <sip:200@10.0.0.5:5080>\r\n\r\n");
   const std::unique_ptr<resip::SipMessage> invite = phoneReceives();
   ASSERT_TRUE(invite) << log.text();
   EXPECT_EQ(requestUriText(*invite), phoneUri);
   EXPECT_TRUE(headerLines(*invite, "Route").empty());
   // The bridge's entry on top: the phone's route set reaches the bridge first.
   EXPECT_EQ(headerLines(*invite, "Record-Route"), (Lines{ownRecordRoute(), "Record-Route: <sip:pbx.example;lr>"}));
   EXPECT_EQ(headerLines(*invite, "Max-Forwards"), Lines{"Max-Forwards: 69"});
   const Lines vias = headerLines(*invite, "Via");
   ASSERT_EQ(vias.size(), 2u);
   // Only the part of the branch given here is checked. It shares its tail with the PBX side's
   // branch.
   EXPECT_NE(vias[0].find(";branch=z9hG4bK-524287-2---0123456789abcdef"), std::string::npos) << vias[0];
   EXPECT_EQ(vias[1], "Via: SIP/2.0/TCP 10.0.0.5:5080;branch=z9hG4bK-524287-1---0123456789abcdef");
   // Sessions are keyed by Call-ID.
   EXPECT_TRUE(Access::sessions(*bridge).contains("pbx-call@10.0.0.5"));

   // The phone answers as a phone does: Vias and Record-Route copied from the request.
   std::string answer = "SIP/2.0 180 Ringing\r\n";
   // The Vias are copied in the order the phone got them, with the bridge's on top.
   for (const std::string& line : vias)
   {
      answer += line + "\r\n";
   }
   answer += ownRecordRoute() + "\r\nRecord-Route: <sip:pbx.example;lr>\r\n"
             "From: <sip:200@10.0.0.5:5080>;tag=pbx-tag\r\n"
             "To: <" + phoneUri + ">;tag=phone-tag\r\n"
             "Call-ID: pbx-call@10.0.0.5\r\n"
             "CSeq: 5 INVITE\r\n\r\n";
   phone.sendTo(bridgePort(), answer);
   ASSERT_TRUE(runUntil([&] { return !pbxReceived().empty(); })) << log.text();
   const std::string packet = fromHex(pbxReceived().front());
   ASSERT_EQ(packet.substr(0, 4), "Sip0");
   std::unique_ptr<resip::SipMessage> sent(resip::SipMessage::make(resip::Data(packet.substr(4))));
   ASSERT_TRUE(sent);
   EXPECT_EQ(headerLines(*sent, "Via"), vias) << "the answer goes back with the bridge's Via still on top";
   // The PBX side sees the route set it recorded, without the bridge.
   EXPECT_EQ(headerLines(*sent, "Record-Route"), Lines{"Record-Route: <sip:pbx.example;lr>"});
   // After a provisional answer the session is still held.
   EXPECT_TRUE(Access::sessions(*bridge).contains("pbx-call@10.0.0.5"));
}

TEST_F(BridgeLive, ARequestUriNamingTheBridgeIsReplacedByTheFirstRouteAndTheRequestGoesThere)
{
   const std::string phoneUri = "sip:100@127.0.0.1:" + std::to_string(phone.port());
   // The request URI is the bridge's own Record-Route URI, so the first Route has to take its
   // place.
   pbxSends("OPTIONS sip:TarvokSBC@127.0.0.1:" + std::to_string(bridgePort()) +
            ";user=proxy;tnlid=sbc.0a1b2c3d SIP/2.0\r\n"
            "Via: SIP/2.0/TCP 10.0.0.5:5080;branch=z9hG4bK-524287-1---00000000000000aa\r\n"
            "Route: <" + phoneUri + ";lr>\r\n"
            "From: <sip:200@10.0.0.5:5080>;tag=pbx-tag\r\n"
            "To: <" + phoneUri + ">\r\n"
            "Call-ID: options@10.0.0.5\r\n"
            "CSeq: 1 OPTIONS\r\n\r\n");
   const std::unique_ptr<resip::SipMessage> options = phoneReceives();
   ASSERT_TRUE(options) << "the request did not reach the phone\n" << log.text();
   // The Route's whole URI becomes the request URI, its ";lr" parameter included.
   EXPECT_EQ(requestUriText(*options), phoneUri + ";lr");
   EXPECT_TRUE(headerLines(*options, "Route").empty());
   // The request carried no Max-Forwards, and none is added on the way.
   EXPECT_TRUE(headerLines(*options, "Max-Forwards").empty());
}

TEST_F(BridgeLive, TheServersUdpTokenIsHandedBackToTheTunnelWhole)
{
   // The server asks for a UDP packet carrying "token-1".
   const int id = server.post(R"({"cmd": "udp_apdu", "text": "token-1"})");
   ASSERT_TRUE(runUntil([&] { return server.answered(id); }));
   ASSERT_TRUE(runUntil([&] { return !server.eventsNamed("udp_packet").empty(); })) << log.text();
   // The packet must hold the "APDU" tag followed by the whole token.
   EXPECT_EQ(server.eventsNamed("udp_packet").front().field("hex"), tunneltest::hexOf("APDUtoken-1"));
   // Counts log lines that begin with "Unknown packet"; there must be none.
   EXPECT_EQ(log.countStarting("Unknown packet"), 0u);
}

TEST_F(BridgeLive, AnInviteWhoseSdpCannotBeReadIsAnswered488AndLeavesNoSession)
{
   // The media port is "x", so the SDP cannot be read.
   const std::string sdp = "v=0\r\nm=audio x RTP/AVP 0\r\n";
   std::string invite = phoneInvite(phone.port(), bridgePort());
   // 19 is the length of "Content-Length: 0\r\n", which is 17 characters plus CRLF.
   invite.replace(invite.find("Content-Length: 0\r\n"), 19,
                  "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n");
   phone.sendTo(bridgePort(), invite + sdp);

   const std::unique_ptr<resip::SipMessage> answer = phoneFinalAnswer();
   ASSERT_TRUE(answer) << log.text();
   EXPECT_EQ(answer->header(resip::h_StatusLine).statusCode(), 488);
   EXPECT_EQ(answer->header(resip::h_StatusLine).reason(), "Not Acceptable Here");
   EXPECT_TRUE(Access::sessions(*bridge).empty());
   EXPECT_TRUE(pbxReceived().empty());
}

// A phone can make the routing throw with every datagram (here a Max-Forwards that is no number):
// the pass's guard writes the first, then counts the rest.
TEST_F(BridgeLive, AMessageThatThrowsWhileRoutedIsLoggedOnceThenCounted)
{
   // Each copy gets its own branch and Call-ID, so every one is a new request and not a
   // retransmission.
   constexpr int Copies = 10;
   for (int copy = 0; copy < Copies; ++copy)
   {
      std::string invite = phoneInvite(phone.port(), bridgePort());
      // 16 is the length of "Max-Forwards: 70".
      invite.replace(invite.find("Max-Forwards: 70"), 16, "Max-Forwards: seventy");
      // 13 is the length of "z9hG4bKphone1", and 11 below is the length of "phone-call@".
      invite.replace(invite.find("z9hG4bKphone1"), 13, "z9hG4bKcopy" + std::to_string(copy));
      invite.replace(invite.find("phone-call@"), 11, "call-" + std::to_string(copy) + "@");
      phone.sendTo(bridgePort(), invite);
   }
   // All ten must be logged as received before the exception log is counted.
   ASSERT_TRUE(runUntil([&] { return log.countStarting("Got local SIP message") == Copies; })) << log.text();
   // The guard in Bridge::process may write the exception only once across all ten datagrams.
   EXPECT_EQ(log.occurrences("\n** Resip exception caught in Bridge::process\n"), 1u) << log.text();
   EXPECT_TRUE(pbxReceived().empty());
}

TEST_F(BridgeLive, LostTunnelWarnsAndThePhoneIsAnswered480UntilItIsBack)
{
   // post returns a positive command id when the close command is accepted.
   ASSERT_TRUE(server.post(R"({"cmd": "close"})") > 0);
   // The bridge's own report of the loss is the event; the state is only read once it has come.
   ASSERT_TRUE(runUntil([&] { return log.has("WARNING", "Tunnel disconnected. Terminating all active calls."); }))
      << log.text();
   EXPECT_FALSE(bridge->isTunnelConnected());

   // This INVITE is sent while the tunnel is down, so it must be answered locally and never reach
   // the PBX side.
   phone.sendTo(bridgePort(), phoneInvite(phone.port(), bridgePort()));
   const std::unique_ptr<resip::SipMessage> answer = phoneFinalAnswer();
   ASSERT_TRUE(answer) << log.text();
   EXPECT_EQ(answer->header(resip::h_StatusLine).statusCode(), 480);
   EXPECT_EQ(answer->header(resip::h_StatusLine).reason(), "Tunnel is not connected");
   EXPECT_TRUE(pbxReceived().empty());
}

}  // namespace
