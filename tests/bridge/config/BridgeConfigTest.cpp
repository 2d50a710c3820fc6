// The bridge's configuration rules: every key's default, its corrections with the warning that names
// them, its error text, the dump, and the constructor's exception.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BridgeTestAccess.h"
#include "MediaRelayInspector.h"
#include "bridge/Bridge.h"
#include "bridge/BridgeConfig.h"
#include "support/LogCapture.h"

namespace
{

using Keys = std::map<std::string, ovt::ValueList>;

// The smallest section that reads: an IPv4 tunnel address with its port.
Keys minimalKeys() { return {{"ID", {"7"}}, {"Password", {"pw"}}, {"TunnelAddr", {"10.1.2.3"}}, {"TunnelPort", {"5500"}}}; }

// Returns a changed copy of `keys`: each entry in `changes` replaces that key's whole value list,
// and then each name in `removed` is erased. Because removals come last, a key that is both
// changed and removed ends up absent. For example, `with(minimalKeys(), {}, {"ID"})` leaves only
// Password, TunnelAddr and TunnelPort.
Keys with(Keys keys, const Keys& changes, const std::vector<std::string>& removed = {})
{
   for (const auto& change : changes)
   {
      // Assignment rather than insert, so a key already present gets the new list instead of
      // keeping its old one.
      keys[change.first] = change.second;
   }
   for (const std::string& key : removed)
   {
      // Erasing a key that is not present does nothing, so listing a missing key here is harmless.
      keys.erase(key);
   }
   return keys;
}

// Builds a config tree whose "Bridge/Office" section holds the given keys. `root` owns the tree
// and `section` is a reference into it.
struct Section
{
   // Members are initialized in declaration order, so `root` must stay declared before `section`,
   // whose initializer calls `root.createPath`. A copy of a `Section` would still refer into the
   // original's `root`.
   ovt::ConfigSection root;
   ovt::ConfigSection& section;
   // Sets every key, one by one, in the map's sorted key order. A key with an empty list is still
   // created, and the cases for empty values depend on that.
   explicit Section(const Keys& keys) : section(root.createPath("Bridge/Office"))
   {
      for (const auto& key : keys)
      {
         section.setValues(key.first, key.second);
      }
   }
};

// One call of `readBridgeConfig`: its verdict, its error text, every warning in the order given,
// and the config it filled.
struct ReadResult
{
   bool ok;
   std::string error;
   std::vector<std::string> warnings;
   ovt::BridgeConfig config;
};

// Each call builds a fresh tree, so no key carries over from one case to the next.
ReadResult read(const Keys& keys)
{
   Section section(keys);
   ReadResult result;
   // `readBridgeConfig` signals success through its return value. On failure the tests check only
   // `error`; on success they check `config` and the whole `warnings` list.
   result.ok = ovt::readBridgeConfig(section.section, result.config, result.error, result.warnings);
   return result;
}

// What the bridge warns about a value its rules replace: the key, the value read, the value used.
std::string replaced(const std::string& key, const std::string& value, const std::string& why, const std::string& used)
{
   // Rebuilds the warning text word for word, including the section path that `Section` always
   // uses. For example, `replaced("NumRtpPorts", "0", "is out of range 1..32", "8")` gives "Bridge
   // config [Bridge/Office]: NumRtpPorts = '0' is out of range 1..32; 8 is used".
   return "Bridge config [Bridge/Office]: " + key + " = '" + value + "' " + why + "; " + used + " is used";
}

// A section that must fail to read, with the exact error text expected. `name` labels any failure.
struct ErrorCase
{
   const char* name;
   Keys keys;
   std::string error;
};

TEST(BridgeConfig, EachBadValueStopsTheReadWithItsText)
{
   // Mandatory keys stop the read instead of being corrected. "0x0" shows the ID is parsed as
   // hexadecimal and then refused for being zero. The tunnel port must lie in 1000..65534, so 999
   // and 65535 both fail. A port that is not a number reads as not set. With an empty TunnelAddr,
   // the address error wins even when the port is also missing.
   const ErrorCase cases[] = {
      {"no ID", with(minimalKeys(), {}, {"ID"}), "ID is not set"},
      {"ID not a number", with(minimalKeys(), {{"ID", {"abc"}}}), "Invalid value for ID: 'abc'. Should be positive integer value"},
      {"ID empty", with(minimalKeys(), {{"ID", {}}}), "Invalid value for ID: ''. Should be positive integer value"},
      {"ID zero", with(minimalKeys(), {{"ID", {"0x0"}}}), "Invalid value for ID: '0x0'. Should be positive integer value"},
      {"no password", with(minimalKeys(), {}, {"Password"}), "Password is not set"},
      {"no tunnel address", with(minimalKeys(), {}, {"TunnelAddr"}), "TunnelAddr is not set"},
      {"IPv4 shape the system refuses", with(minimalKeys(), {{"TunnelAddr", {"010.1.2.3"}}}),
       "Invalid IP addres set for TunnelAddr: 010.1.2.3"},
      {"port below range", with(minimalKeys(), {{"TunnelPort", {"999"}}}), "Invalid port is set for TunnelPort: 999"},
      {"port above range", with(minimalKeys(), {{"TunnelPort", {"65535"}}}), "Invalid port is set for TunnelPort: 65535"},
      {"IPv4 without port", with(minimalKeys(), {}, {"TunnelPort"}), "TunnelPort is not set"},
      {"IPv4 with a port that is no number", with(minimalKeys(), {{"TunnelPort", {"http"}}}), "TunnelPort is not set"},
      {"empty tunnel address", with(minimalKeys(), {{"TunnelAddr", {}}}), "TunnelAddr is not set"},
      {"empty tunnel address without port", with(minimalKeys(), {{"TunnelAddr", {}}}, {"TunnelPort"}),
       "TunnelAddr is not set"},
   };
   // EXPECT rather than ASSERT, so every case runs and each failure names its case.
   for (const ErrorCase& test : cases)
   {
      const ReadResult result = read(test.keys);
      EXPECT_FALSE(result.ok) << test.name;
      EXPECT_EQ(test.error, result.error) << test.name;
   }
}

// A section that must read, plus a check of the resulting config. `warnings` defaults to empty,
// and the comparison covers the whole list, so a case that leaves it out demands that no warning
// at all is given.
struct ValueCase
{
   const char* name;
   Keys keys;
   std::function<void(const ovt::BridgeConfig&)> check;
   std::vector<std::string> warnings = {};
};

std::string dottedTunnelAddress(const ovt::BridgeConfig& config)
{
   char text[INET_ADDRSTRLEN] = {};
   inet_ntop(AF_INET, &config.tunnelAddress.sin_addr, text, sizeof(text));
   return text;
}

TEST(BridgeConfig, ValuesDefaultsAndCorrections)
{
   // Each factory returns a check that captures its expected value by copy, so one table row
   // carries both the key and its expected field value.
   const auto id = [](std::uint32_t expected) {
      return [expected](const ovt::BridgeConfig& c) { EXPECT_EQ(expected, c.bridgeId); };
   };
   const auto localSipPort = [](std::int32_t expected) {
      return [expected](const ovt::BridgeConfig& c) { EXPECT_EQ(expected, c.localSipPort); };
   };
   const auto rtpPorts = [](std::uint32_t expected) {
      return [expected](const ovt::BridgeConfig& c) { EXPECT_EQ(expected, c.numRtpPorts); };
   };
   const auto pbxPort = [](std::uint16_t expected) {
      return [expected](const ovt::BridgeConfig& c) { EXPECT_EQ(expected, c.pbxSipPort); };
   };
   const auto points = [](std::vector<resip::Data> expected) {
      return [expected](const ovt::BridgeConfig& c) { EXPECT_EQ(expected, c.additionalPoints); };
   };
   // A host name as TunnelAddr with TunnelPort removed: unlike an IPv4 address, a name needs no
   // port.
   const Keys hostName = with(minimalKeys(), {{"TunnelAddr", {"tunnel.example"}}}, {"TunnelPort"});

   // The number parsing these rows expect: "0x1F" gives 31, a leading zero means octal so "010"
   // gives 8, "-1" wraps to 4294967295 in the unsigned ID, and trailing letters are dropped
   // without a warning for ID, so "12abc" gives 12. Only the first value of a key counts.
   // Corrected optional keys warn and go on; for the second connection point an IPv4 address needs
   // a port in 1000..65534, while a name takes any port or none.
   const ValueCase cases[] = {
      {"hexadecimal ID", with(minimalKeys(), {{"ID", {"0x1F"}}}), id(31)},
      {"octal ID", with(minimalKeys(), {{"ID", {"010"}}}), id(8)},
      {"negative ID", with(minimalKeys(), {{"ID", {"-1"}}}), id(4294967295U)},
      {"ID with trailing letters", with(minimalKeys(), {{"ID", {"12abc"}}}), id(12)},
      {"only the first value counts", with(minimalKeys(), {{"ID", {"5", "6"}}}), id(5)},
      {"empty password", with(minimalKeys(), {{"Password", {}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_TRUE(c.bridgePassword.empty()); }},
      {"IPv4 tunnel address", minimalKeys(),
       [](const ovt::BridgeConfig& c) {
          // A dotted address leaves the name empty and fills `sockaddr_in`. The port is stored in
          // network byte order, hence `ntohs` before comparing with 5500.
          EXPECT_TRUE(c.tunnelFqdn.empty());
          EXPECT_EQ(AF_INET, c.tunnelAddress.sin_family);
          EXPECT_EQ("10.1.2.3", dottedTunnelAddress(c));
          EXPECT_EQ(5500, ntohs(c.tunnelAddress.sin_port));
       }},
      {"port range edges", with(minimalKeys(), {{"TunnelPort", {"1000"}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_EQ(1000, ntohs(c.tunnelAddress.sin_port)); }},
      {"upper port edge", with(minimalKeys(), {{"TunnelPort", {"65534"}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_EQ(65534, ntohs(c.tunnelAddress.sin_port)); }},
      {"host name without port", hostName,
       [](const ovt::BridgeConfig& c) {
          // A named tunnel keeps only the name: the binary address stays all zero and the port
          // stays 0.
          EXPECT_EQ("tunnel.example", c.tunnelFqdn);
          EXPECT_EQ("0.0.0.0", dottedTunnelAddress(c));
          EXPECT_EQ(0, c.tunnelAddress.sin_port);
       }},
      {"IPv4 second point", with(minimalKeys(), {{"TunnelAddr2", {"10.0.0.2"}}, {"TunnelPort2", {"5000"}}}),
       points({"10.0.0.2:5000"})},
      {"IPv4 second point without port", with(minimalKeys(), {{"TunnelAddr2", {"10.0.0.2"}}}), points({}),
       {replaced("TunnelPort2", "", "is not set for the address 10.0.0.2", "no second connection point")}},
      {"IPv4 second point, port 0", with(minimalKeys(), {{"TunnelAddr2", {"10.0.0.2"}}, {"TunnelPort2", {"0"}}}),
       points({}), {replaced("TunnelPort2", "0", "is out of range 1000..65534", "no second connection point")}},
      {"IPv4 second point, port 80", with(minimalKeys(), {{"TunnelAddr2", {"10.0.0.2"}}, {"TunnelPort2", {"80"}}}),
       points({}), {replaced("TunnelPort2", "80", "is out of range 1000..65534", "no second connection point")}},
      {"IPv4 second point, port 99999", with(minimalKeys(), {{"TunnelAddr2", {"10.0.0.2"}}, {"TunnelPort2", {"99999"}}}),
       points({}), {replaced("TunnelPort2", "99999", "is out of range 1000..65534", "no second connection point")}},
      {"IPv4 second point, port not a number",
       with(minimalKeys(), {{"TunnelAddr2", {"10.0.0.2"}}, {"TunnelPort2", {"5000x"}}}), points({"10.0.0.2:5000"}),
       {replaced("TunnelPort2", "5000x", "is not a number", "5000")}},
      {"empty second point", with(minimalKeys(), {{"TunnelAddr2", {}}, {"TunnelPort2", {"5000"}}}), points({}),
       {replaced("TunnelAddr2", "", "is empty", "no second connection point")}},
      {"named second point with port", with(minimalKeys(), {{"TunnelAddr2", {"h2"}}, {"TunnelPort2", {"5000"}}}),
       points({"h2:5000"})},
      {"named second point", with(minimalKeys(), {{"TunnelAddr2", {"h2"}}}), points({"h2"})},
      {"named second point, port -1", with(minimalKeys(), {{"TunnelAddr2", {"h2"}}, {"TunnelPort2", {"-1"}}}),
       points({"h2:4294967295"}), {replaced("TunnelPort2", "-1", "is out of range 0..65535", "65535")}},
      {"named second point, port 99999", with(minimalKeys(), {{"TunnelAddr2", {"h2"}}, {"TunnelPort2", {"99999"}}}),
       points({"h2:99999"}), {replaced("TunnelPort2", "99999", "is out of range 0..65535", "34463")}},
      {"named second point, port not a number",
       with(minimalKeys(), {{"TunnelAddr2", {"h2"}}, {"TunnelPort2", {"tunnel"}}}), points({"h2"}),
       {replaced("TunnelPort2", "tunnel", "is not a number", "no port")}},
      {"security mode absent", minimalKeys(), [](const ovt::BridgeConfig& c) { EXPECT_EQ(1, c.securityMode); }},
      {"security mode empty", with(minimalKeys(), {{"SecurityMode", {}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_EQ(0, c.securityMode); },
       {replaced("SecurityMode", "", "is not a number", "0")}},
      {"security mode not a number", with(minimalKeys(), {{"SecurityMode", {"yes"}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_EQ(0, c.securityMode); },
       {replaced("SecurityMode", "yes", "is not a number", "0")}},
      {"security mode with trailing letters", with(minimalKeys(), {{"SecurityMode", {"1st"}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_EQ(1, c.securityMode); },
       {replaced("SecurityMode", "1st", "is not a number", "1")}},
      {"security mode 0", with(minimalKeys(), {{"SecurityMode", {"0"}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_EQ(0, c.securityMode); }},
      {"security mode 2", with(minimalKeys(), {{"SecurityMode", {"2"}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_EQ(2, c.securityMode); }},
      {"certificate files", with(minimalKeys(), {{"ClientsCertificateFile", {"c.pem"}}, {"ClientsPrivateKeyFile", {"k.pem"}}}),
       [](const ovt::BridgeConfig& c) {
          // Certificate and key file names are stored as given; no other key is needed alongside
          // them.
          EXPECT_EQ("c.pem", c.clientsCertificateFile);
          EXPECT_EQ("k.pem", c.clientsPrivateKeyFile);
       }},
      {"no PBX", minimalKeys(),
       [](const ovt::BridgeConfig& c) {
          // Without PbxSipIP the PBX counts as not set and its port keeps 0, even though the
          // default config sets a name and port for other keys.
          EXPECT_FALSE(c.pbxSet);
          EXPECT_EQ(0, c.pbxSipPort);
       }},
      {"empty PBX address still sets it", with(minimalKeys(), {{"PbxSipIP", {}}}),
       [](const ovt::BridgeConfig& c) {
          // The presence of the PbxSipIP key alone sets `pbxSet`, even with no value.
          EXPECT_TRUE(c.pbxSet);
          EXPECT_TRUE(c.pbxSipIp.empty());
       }},
      {"PBX port keeps its low 16 bits", with(minimalKeys(), {{"PbxSipIP", {"10.0.0.5"}}, {"PbxSipPort", {"65537"}}}),
       [](const ovt::BridgeConfig& c) {
          // 65537 is 0x10001, so its low 16 bits give 1. The warning names that 1, and the IP is
          // kept unchanged. Likewise 99999 − 65536 = 34463, and −1 gives 65535.
          EXPECT_EQ("10.0.0.5", c.pbxSipIp);
          EXPECT_EQ(1, c.pbxSipPort);
       },
       {replaced("PbxSipPort", "65537", "is out of range 0..65535", "1")}},
      {"PBX port 65536", with(minimalKeys(), {{"PbxSipPort", {"65536"}}}), pbxPort(0),
       {replaced("PbxSipPort", "65536", "is out of range 0..65535", "0")}},
      {"PBX port 99999", with(minimalKeys(), {{"PbxSipPort", {"99999"}}}), pbxPort(34463),
       {replaced("PbxSipPort", "99999", "is out of range 0..65535", "34463")}},
      {"PBX port -1", with(minimalKeys(), {{"PbxSipPort", {"-1"}}}), pbxPort(65535),
       {replaced("PbxSipPort", "-1", "is out of range 0..65535", "65535")}},
      {"PBX port not a number", with(minimalKeys(), {{"PbxSipPort", {"sip"}}}), pbxPort(0),
       {replaced("PbxSipPort", "sip", "is not a number", "0")}},
      {"PBX port 0", with(minimalKeys(), {{"PbxSipPort", {"0"}}}), pbxPort(0)},
      {"PBX port 65535", with(minimalKeys(), {{"PbxSipPort", {"65535"}}}), pbxPort(65535)},
      {"default name", minimalKeys(), [](const ovt::BridgeConfig& c) { EXPECT_EQ("Bridge", c.bridgeName); }},
      {"empty name", with(minimalKeys(), {{"Name", {}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_TRUE(c.bridgeName.empty()); }},
      {"local SIP port absent", minimalKeys(), localSipPort(5060)},
      {"local SIP port 0", with(minimalKeys(), {{"LocalSipPort", {"0"}}}), localSipPort(5060),
       {replaced("LocalSipPort", "0", "is out of range 1000..65534", "5060")}},
      {"local SIP port 999", with(minimalKeys(), {{"LocalSipPort", {"999"}}}), localSipPort(5060),
       {replaced("LocalSipPort", "999", "is out of range 1000..65534", "5060")}},
      {"local SIP port 65535", with(minimalKeys(), {{"LocalSipPort", {"65535"}}}), localSipPort(5060),
       {replaced("LocalSipPort", "65535", "is out of range 1000..65534", "5060")}},
      {"local SIP port not a number", with(minimalKeys(), {{"LocalSipPort", {"sip"}}}), localSipPort(5060),
       {replaced("LocalSipPort", "sip", "is not a number", "5060")}},
      {"local SIP port empty", with(minimalKeys(), {{"LocalSipPort", {}}}), localSipPort(5060),
       {replaced("LocalSipPort", "", "is not a number", "5060")}},
      {"local SIP port with trailing letters", with(minimalKeys(), {{"LocalSipPort", {"5070x"}}}), localSipPort(5070),
       {replaced("LocalSipPort", "5070x", "is not a number", "5070")}},
      {"local SIP port 1000", with(minimalKeys(), {{"LocalSipPort", {"1000"}}}), localSipPort(1000)},
      {"local SIP port 65534", with(minimalKeys(), {{"LocalSipPort", {"65534"}}}), localSipPort(65534)},
      {"local SIP address default", minimalKeys(),
       [](const ovt::BridgeConfig& c) {
          // With LocalSipAddr absent, both the text and the binary address mean any address.
          EXPECT_EQ("0.0.0.0", c.localSipAddr);
          EXPECT_EQ(0U, c.localSipIp.s_addr);
       }},
      {"local SIP host name", with(minimalKeys(), {{"LocalSipAddr", {"phones.lan"}}}),
       [](const ovt::BridgeConfig& c) {
          // A host name is kept as text, while the binary address stays zero.
          EXPECT_EQ("phones.lan", c.localSipAddr);
          EXPECT_EQ(0U, c.localSipIp.s_addr);
       }},
      {"local SIP address", with(minimalKeys(), {{"LocalSipAddr", {"127.0.0.9"}}}),
       [](const ovt::BridgeConfig& c) { EXPECT_EQ(htonl(0x7f000009), c.localSipIp.s_addr); }},
      {"RTP ports absent", minimalKeys(), rtpPorts(8)},
      {"RTP ports 0", with(minimalKeys(), {{"NumRtpPorts", {"0"}}}), rtpPorts(8),
       {replaced("NumRtpPorts", "0", "is out of range 1..32", "8")}},
      {"RTP ports 33", with(minimalKeys(), {{"NumRtpPorts", {"33"}}}), rtpPorts(32),
       {replaced("NumRtpPorts", "33", "is out of range 1..32", "32")}},
      {"RTP ports hexadecimal", with(minimalKeys(), {{"NumRtpPorts", {"0x10"}}}), rtpPorts(16)},
      {"RTP ports 1", with(minimalKeys(), {{"NumRtpPorts", {"1"}}}), rtpPorts(1)},
      {"RTP ports 32", with(minimalKeys(), {{"NumRtpPorts", {"32"}}}), rtpPorts(32)},
      {"RTP ports -1", with(minimalKeys(), {{"NumRtpPorts", {"-1"}}}), rtpPorts(32),
       {replaced("NumRtpPorts", "-1", "is out of range 1..32", "32")}},
      {"RTP ports empty", with(minimalKeys(), {{"NumRtpPorts", {}}}), rtpPorts(8),
       {replaced("NumRtpPorts", "", "is not a number", "8")}},
      {"RTP ports not a number", with(minimalKeys(), {{"NumRtpPorts", {"four"}}}), rtpPorts(8),
       {replaced("NumRtpPorts", "four", "is not a number", "8")}},
      {"RTP ports with trailing letters", with(minimalKeys(), {{"NumRtpPorts", {"4x"}}}), rtpPorts(4),
       {replaced("NumRtpPorts", "4x", "is not a number", "4")}},
      {"a key no rule reads", with(minimalKeys(), {{"LocalSipPrt", {"5070"}}}), localSipPort(5060),
       {"Bridge config [Bridge/Office]: LocalSipPrt = '5070' is no key of a bridge; it is ignored"}},
      {"a key no rule reads, without value", with(minimalKeys(), {{"numrtpports", {}}}), rtpPorts(8),
       {"Bridge config [Bridge/Office]: numrtpports = '' is no key of a bridge; it is ignored"}},
      {"every key a rule reads",
       with(minimalKeys(), {{"TunnelAddr2", {"h2"}}, {"TunnelPort2", {"5000"}}, {"SecurityMode", {"1"}},
                            {"ClientsCertificateFile", {"c.pem"}}, {"ClientsPrivateKeyFile", {"k.pem"}},
                            {"PbxSipIP", {"10.0.0.5"}}, {"PbxSipPort", {"5080"}}, {"Name", {"n"}},
                            {"LocalSipAddr", {"127.0.0.9"}}, {"LocalSipPort", {"5070"}}, {"NumRtpPorts", {"4"}}}),
       rtpPorts(4)},
   };
   // SCOPED_TRACE tags every failure with the case name. ASSERT_TRUE ends the whole test at the
   // first section that fails to read, so later rows are not checked after that.
   for (const ValueCase& test : cases)
   {
      SCOPED_TRACE(test.name);
      const ReadResult result = read(test.keys);
      ASSERT_TRUE(result.ok) << result.error;
      test.check(result.config);
      // Whole-vector equality: one missing, extra or reordered warning fails the case.
      EXPECT_EQ(test.warnings, result.warnings);
   }
}

// Every optional key is set, so each line of the dump appears exactly once.
TEST(BridgeConfigDump, ShowsEveryFieldWithThePasswordMasked)
{
   const Keys keys = with(minimalKeys(), {{"Password", {"secret"}},
                                          {"TunnelAddr2", {"10.0.0.2"}},
                                          {"TunnelPort2", {"5000"}},
                                          {"SecurityMode", {"0"}},
                                          {"PbxSipIP", {"10.0.0.5"}},
                                          {"PbxSipPort", {"5080"}},
                                          {"Name", {"Office"}},
                                          {"LocalSipAddr", {"phones.lan"}},
                                          {"LocalSipPort", {"5070"}},
                                          {"NumRtpPorts", {"4"}}});
   // The same sequence as `read`, written out here because the dump needs the section's full name
   // as well as the config.
   Section section(keys);
   ovt::BridgeConfig config;
   std::string error;
   std::vector<std::string> warnings;
   ASSERT_TRUE(ovt::readBridgeConfig(section.section, config, error, warnings));
   EXPECT_EQ("Check:\n"
             "Bridge config: [Bridge/Office]\n#Mandatory:\n"
             "  ID           =\t7\n"
             "  Password     =\t********\n"
             "  TunnelIPPort =\t10.1.2.3:5500\n"
             "\n#Optional\n"
             "  Additional tunnel connection points: 1\n"
             "    10.0.0.2:5000\n"
             "  SecurityMode =\t0\n"
             "  ClientsCertificateFile ''\n"
             "  ClientsPrivateKeyFile  ''\n"
             "  PBX SIP addr =\t10.0.0.5:5080\n"
             "  Name         =\tOffice\n"
             "  LocalSipAddr =\t0.0.0.0\n"
             "  LocalSipPort =\t5070\n"
             "  NumRtpPorts  =\t4\n"
             "#===========\n",
             ovt::bridgeConfigDump(section.section.fullName(), config));
}

// A named tunnel with no TunnelAddr2 and no PbxSipIP.
TEST(BridgeConfigDump, NamedTunnelShowsOnlyTheNameAndAMissingPbxSaysSo)
{
   Section section(with(minimalKeys(), {{"TunnelAddr", {"tunnel.example"}}}));
   ovt::BridgeConfig config;
   std::string error;
   std::vector<std::string> warnings;
   ASSERT_TRUE(ovt::readBridgeConfig(section.section, config, error, warnings));
   // `c_str()` turns the returned text into a `std::string` so that `find` can be used.
   const std::string dump = ovt::bridgeConfigDump(section.section.fullName(), config).c_str();
   // The name line takes the place of TunnelIPPort in the mandatory block. The blank line that
   // follows shows it is the block's last line.
   EXPECT_NE(std::string::npos, dump.find("\n  TunnelFqdn   =\ttunnel.example\n\n#Optional\n")) << dump;
   EXPECT_EQ(std::string::npos, dump.find("TunnelIPPort")) << dump;
   // With no second point the "Additional" block is left out entirely, rather than printed with a
   // count of 0.
   EXPECT_EQ(std::string::npos, dump.find("Additional")) << dump;
   EXPECT_NE(std::string::npos, dump.find("  PBX SIP addr - is not specified \n")) << dump;
}

// Port 80 is below 1000, so the read fails inside the constructor.
TEST(BridgeConstruction, ABadSectionThrowsTheConfigurationErrorAndLogsNoDump)
{
   tunneltest::LogCapture log(resip::Log::Debug);
   Section section(with(minimalKeys(), {{"TunnelPort", {"80"}}}));
   try
   {
      // Reached only if the constructor returns; FAIL then marks the test failed.
      ovt::Bridge bridge(section.section);
      FAIL() << "a bad port was accepted";
   }
   catch (const std::runtime_error& e)
   {
      // The message is a fixed header, a newline and "  ** ", followed by the same error text that
      // `readBridgeConfig` gives for this section.
      EXPECT_STREQ("Invalid bridge's configuration!\n  ** Invalid port is set for TunnelPort: 80", e.what());
   }
   // The dump is logged only for a section that reads, so a failed read leaves no "Check:" line.
   EXPECT_FALSE(log.contains("Check:"));
}

// After construction from a good section, the bridge has read its config and logged the dump, and
// nothing else.
TEST(BridgeConstruction, AGoodSectionLogsTheDumpAsOneNoticeAndStartsWithNothing)
{
   tunneltest::LogCapture log(resip::Log::Debug);
   Section section(minimalKeys());
   ovt::Bridge bridge(section.section);
   EXPECT_TRUE(log.has("NOTICE", "Check:"));
   EXPECT_TRUE(log.contains("Bridge config: [Bridge/Office]\n#Mandatory:\n  ID           =\t7\n"));
   // Covers every log line, not only the dump: the password must never be written anywhere.
   EXPECT_FALSE(log.contains("pw"));
   EXPECT_TRUE(ovt::BridgeTestAccess::configError(bridge).empty());
   // No SIP stack, tunnel or RTP relay exists until later calls create them, and the identity is
   // still empty.
   EXPECT_EQ(nullptr, ovt::BridgeTestAccess::sipStack(bridge));
   EXPECT_EQ(nullptr, ovt::BridgeTestAccess::tunnel(bridge));
   EXPECT_FALSE(bridge.isTunnelConnected());
   EXPECT_TRUE(mediaprobe::rtpOut(bridge).empty());
   EXPECT_TRUE(bridge.identity().uniqueId.empty());
}

// Each warning that `readBridgeConfig` gives shows up in the log at WARNING level.
TEST(BridgeConstruction, EveryReplacedValueAndUnknownKeyIsLoggedAsAWarning)
{
   tunneltest::LogCapture log(resip::Log::Debug);
   Section good(with(minimalKeys(), {{"SecurityMode", {"yes"}}, {"LocalSipPrt", {"5070"}}}));
   ovt::Bridge bridge(good.section);
   EXPECT_TRUE(log.has("WARNING", replaced("SecurityMode", "yes", "is not a number", "0"))) << log.text();
   EXPECT_TRUE(log.has("WARNING", "Bridge config [Bridge/Office]: LocalSipPrt = '5070' is no key of a bridge; it is "
                                  "ignored"))
      << log.text();

   // A misspelt key is named also when the value it was meant for is then missing.
   Section bad(with(minimalKeys(), {{"TunnelPrt", {"5500"}}}, {"TunnelPort"}));
   // EXPECT_THROW wraps the declaration itself, so `failed` never exists outside it. The warning
   // for TunnelPrt is logged before the missing TunnelPort stops construction.
   EXPECT_THROW(ovt::Bridge failed(bad.section), std::runtime_error);
   EXPECT_TRUE(log.has("WARNING", "Bridge config [Bridge/Office]: TunnelPrt = '5500' is no key of a bridge; it is "
                                  "ignored"))
      << log.text();
}

}  // namespace
