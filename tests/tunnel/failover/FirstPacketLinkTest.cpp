// The first packet as the test tunnel server reads it off a live connection: every connection
// opens with a "YSMA" whose ID, password hash (the server's own Data::hash of the password), name
// (cut to 255 bytes) and machine identity are right, and the tunnel logs its introduction.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "FailoverFixture.h"

namespace failovertest
{
namespace
{

// The label names the test instance; name and password are raw bytes and may hold NULs.
struct FirstPacketCase
{
   const char* label;
   std::string name;
   std::string password;
};

class FirstPacketOnTheWire : public TunnelFailoverTest, public ::testing::WithParamInterface<FirstPacketCase>
{
};

TEST_P(FirstPacketOnTheWire, EveryConnectionOpensWithAValidFirstPacket)
{
   const FirstPacketCase& c = GetParam();
   configure("PrintStatsInterval = 0\n");
   TestTunnelServer server(serverArguments());
   watch(server);
   ASSERT_TRUE(serverDo(server, R"({"cmd": "expect_first_packet", "tunnel_id": 7, "mac_text": "127.0.0.1", )"
                                R"("password_hex": ")" + hexOf(c.password) + R"(", "name_hex": ")" + hexOf(c.name) +
                                   R"("})"));
   // The password hash is computed with Data::hash, the same function the header says the server
   // applies to password_hex.
   makeTunnel(resip::Tuple("127.0.0.1", server.port(), resip::V4, resip::TCP), "", {},
              resip::Data(c.password).hash(), c.name);
   ASSERT_TRUE(tunnel->init());
   // The server is listening, so this connect is expected to start.
   ASSERT_TRUE(tunnel->connect());
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1; }, 3000)) << log.text();
   ASSERT_TRUE(runUntil([&] { return server.eventsNamed("first_packet").size() == 1; }, 3000));
   // A second connection is introduced again.
   ASSERT_TRUE(serverDo(server, R"({"cmd": "close"})"));
   // Closing the link makes the tunnel reconnect on its own; the second connect must send its own
   // first packet.
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 2; }, 3000)) << log.text();
   expectEveryConnectionIntroduced(server);

   const std::vector<ServerEvent> firstPackets = server.eventsNamed("first_packet");
   ASSERT_EQ(2u, firstPackets.size());
   // The server reports the hash in decimal, so the tunnel's value is turned into text the same
   // way.
   EXPECT_EQ(std::to_string(tunnel->getMacHash()), firstPackets[0].field("mac_hash"));
   const std::vector<ServerEvent> packets = server.eventsNamed("packet");
   ASSERT_FALSE(packets.empty());
   // The length is the name capped at 255 bytes, plus 34: EmptyName gives 34, NameOf255 gives 289,
   // NameOf300 also gives 289.
   EXPECT_EQ(std::to_string(std::min<std::size_t>(c.name.size(), 255) + 34), packets[0].field("len"));

   std::ostringstream remote;
   remote << tunnel->getRemoteAddress();
   const std::string toRemote = " to " + remote.str();
   for (const tunneltest::LogLine& line : log.lines())
   {
      // 26 is the length of "Sending first packet from ".
      if (line.message.compare(0, 26, "Sending first packet from ") == 0)
      {
         EXPECT_EQ("ALERT", line.level);
         EXPECT_EQ(0u, line.message.find("Sending first packet from [ V4 127.0.0.1:")) << line.message;
         // The line must end with " to " and the remote address: rfind has to land exactly at the
         // last possible position.
         EXPECT_EQ(line.message.size() - toRemote.size(), line.message.rfind(toRemote)) << line.message;
      }
   }
   // One introduction per connection, and there were two connections.
   EXPECT_EQ(2u, log.countStarting("Sending first packet from "));
}

INSTANTIATE_TEST_SUITE_P(
   NamesAndPasswords, FirstPacketOnTheWire,
   ::testing::Values(FirstPacketCase{"EmptyName", "", "password"}, FirstPacketCase{"EmptyPassword", "Bridge", ""},
                     FirstPacketCase{"NameOf255", std::string(255, 'x'), "secret123"},
                     FirstPacketCase{"NameOf300", std::string(300, 'n'), std::string("\x00\xff\x80 binary", 10)},
                     FirstPacketCase{"BinaryName", std::string("name\x01\x7f\xe4\0end", 12), "p\xe4ss w\xf6rd"}),
   [](const ::testing::TestParamInfo<FirstPacketCase>& info) { return std::string(info.param.label); });

TEST_F(TunnelFailoverTest, InitLogsTheMachineIdentity)
{
   configure("PrintStatsInterval = 0\n");
   makeTunnel(resip::Tuple("127.0.0.1", 5090, resip::V4, resip::TCP), "", {});
   // Before init the hash still holds its initial value; init replaces it.
   EXPECT_EQ(0xffbadbedu, tunnel->getMacHash());
   ASSERT_TRUE(tunnel->init());
   // Loopback has no hardware address: the local address's text stands in.
   EXPECT_EQ(resip::Data("127.0.0.1").hash() | 0x80000000u, tunnel->getMacHash());
   EXPECT_NE(std::string::npos,
             log.contents().find(") is created and bound to [ V4 127.0.0.1:"))
      << log.contents();
   // The identity follows the bound address on an indented line, with the hash in decimal.
   EXPECT_NE(std::string::npos,
             log.contents().find(" ]\r\n   MAC=127.0.0.1; MAC hash = " + std::to_string(tunnel->getMacHash()) + "\n"))
      << log.contents();
}

}  // namespace
}  // namespace failovertest
