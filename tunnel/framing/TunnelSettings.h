// The tunnel's timing and security settings. The three intervals come from the "[General]" section
// of the configuration at every initialisation; the security fields from the bridge.
#pragma once

#include <cstdint>
#include <string>

namespace ovt
{

class ConfigSection;

struct TunnelSettings
{
   // A reconnection attempt is made once more than this many tunnel seconds passed since the last.
   std::int32_t ReconnectInterval = 30;
   // Units of 1.024 s between periodic statistics of all tunnels; 0 for none.
   std::int32_t PrintStatsInterval = 5;
   // Seconds a connection point may keep failing before failover.
   std::int32_t FailoverInterval = 120;
   // 0 = plain link; otherwise bits 0-2 the offered secure methods and bit 3 secure link required.
   std::int32_t SecurityMode = 0;
   std::string ClientsCertificateFile;
   std::string ClientsPrivateKeyFile;

   // Replaces the three intervals from "[General]" below `root`; a missing section keeps them.
   // An absent key gives its default (30, 30, 120), an empty value 0, otherwise atoi's reading.
   void readGeneral(const ConfigSection& root);
};

}  // namespace ovt
