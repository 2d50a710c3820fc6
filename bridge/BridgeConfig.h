// A bridge's configuration: the keys of its own section below "[Bridge]", read once in the bridge's
// constructor, checked, and kept unchanged for the bridge's life. Reading is pure (no sockets, no
// log), so every rule is table-tested; the bridge logs the warnings and the dump, and throws on the
// error text.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "resip/rutil/Data.h"
#include "service/ConfigSection.h"

namespace ovt
{

struct BridgeConfig
{
   std::uint32_t bridgeId = 0;
   resip::Data bridgePassword;
   resip::Data bridgeName;
   // Empty when "TunnelAddr" is an IPv4 address.
   resip::Data tunnelFqdn;
   // Family 2; port in network order (0 for a host name without port); 0.0.0.0 for a host name.
   sockaddr_in tunnelAddress{};
   // "host" or "host:port"; at most one.
   std::vector<resip::Data> additionalPoints;
   // 0: a plain tunnel.
   std::int32_t securityMode = 0;
   std::string clientsCertificateFile;
   std::string clientsPrivateKeyFile;
   // "PbxSipIP" is present, even with an empty value.
   bool pbxSet = false;
   resip::Data pbxSipIp;
   // 0: none given.
   std::uint16_t pbxSipPort = 0;
   // The text the local SIP transport binds to.
   resip::Data localSipAddr;
   // `localSipAddr` as an IPv4 address (0.0.0.0 when it is none); only the dump shows it.
   in_addr localSipIp{};
   // 5060 or within 1000..65534.
   std::int32_t localSipPort = 0;
   // Within 1..32.
   std::uint32_t numRtpPorts = 0;
};

// Reads the section's keys in their fixed order into `config`; at the first bad value returns false
// with `error` holding its text (the keys after it are not read). Appends to `warnings` one text per
// value that a rule replaced (key, value read, value used) and per key that no rule reads.
bool readBridgeConfig(const ConfigSection& section, BridgeConfig& config, std::string& error,
                      std::vector<std::string>& warnings);

// The configuration as the one NOTICE statement shows it ("Check:\n" ... "#===========\n").
// The password is shown masked: the dump goes to log files.
resip::Data bridgeConfigDump(const std::string& sectionName, const BridgeConfig& config);

}  // namespace ovt
