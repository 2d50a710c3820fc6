/*
 * Fills the three interval fields of TunnelSettings from the "[General]" section. Each field is
 * read through one helper that maps an absent key, an empty value and text to numbers.
 */
#include "tunnel/framing/TunnelSettings.h"

#include <cstdlib>

#include "service/ConfigSection.h"
#include "service/GeneralSection.h"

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
   // A key present with no value reads as 0, and a non-numeric value also reads as 0 through atoi.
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
   ReconnectInterval = readInterval(*general, GeneralKey::ReconnectInterval, 30);
   // When absent, this key gives 30, not the field's initial 5.
   PrintStatsInterval = readInterval(*general, GeneralKey::PrintStatsInterval, 30);
   FailoverInterval = readInterval(*general, GeneralKey::FailoverInterval, 120);
}

}  // namespace ovt
