// libFuzzer target: a configuration file. ConfigSection::parse reads it whole (reading never fails),
// then every section below "[Bridge]" is read as a bridge reads its own (readBridgeConfig). A section
// that is refused says why; one that is accepted holds only what the rules allow, and its dump (the
// log's view of it) can be written.
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzLog.h"
#include "bridge/BridgeConfig.h"
#include "service/ConfigSection.h"

namespace
{

constexpr std::int32_t DefaultSipPort = 5060;
constexpr std::int32_t LowestPort = 1000;
constexpr std::int32_t HighestPort = 65534;
constexpr std::uint32_t MostRtpPorts = 32;

bool withinRules(const ovt::BridgeConfig& config)
{
   const bool sipPortAllowed = config.localSipPort == DefaultSipPort ||
                               (config.localSipPort >= LowestPort && config.localSipPort <= HighestPort);
   return config.bridgeId != 0 && config.tunnelAddress.sin_family == AF_INET && config.additionalPoints.size() <= 1 &&
          sipPortAllowed && config.numRtpPorts >= 1 && config.numRtpPorts <= MostRtpPorts;
}

void readBridge(const ovt::ConfigSection& section)
{
   ovt::BridgeConfig config;
   std::string error;
   std::vector<std::string> warnings;
   if (!ovt::readBridgeConfig(section, config, error, warnings))
   {
      if (error.empty())
      {
         std::abort();  // a refusal always says why
      }
      return;
   }
   if (!withinRules(config) || ovt::bridgeConfigDump(section.fullName(), config).empty())
   {
      std::abort();
   }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzz::logEverythingToNowhere();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
   std::istringstream file(std::string(reinterpret_cast<const char*>(bytes), size));
   std::ostringstream echo;
   ovt::ConfigSection root;
   root.parse(file, echo);

   const ovt::ConfigSection* const bridges = root.find("Bridge");
   if (bridges == nullptr)
   {
      return 0;
   }
   for (const auto& child : bridges->children())
   {
      readBridge(*child.second);
   }
   return 0;
}
