#include "tunnel/framing/TunnelSettings.h"

#include <cstdlib>

#include "service/ConfigSection.h"

namespace ovt
{

namespace
{
std::int32_t readInterval(const ConfigSection& section, const char* key, std::int32_t absent)
{
   const ValueList* values = section.values(key);
   if (values == nullptr)
   {
      return absent;
   }
   if (values->empty())
   {
      return 0;
   }
   return std::atoi(values->front().c_str());
}
}  // namespace

void TunnelSettings::readGeneral(const ConfigSection& root)
{
   const ConfigSection* general = root.find("[General]");
   if (general == nullptr)
   {
      return;
   }
   ReconnectInterval = readInterval(*general, "ReconnectInterval", 30);
   PrintStatsInterval = readInterval(*general, "PrintStatsInterval", 30);
   FailoverInterval = readInterval(*general, "FailoverInterval", 120);
}

}  // namespace ovt
