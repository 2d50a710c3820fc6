// The keys of the "[General]" section. Every tunnel reads them at each initialisation (the tunnel's
// settings); start-up names any other key of the section once, as the slip of the pen it is.
#pragma once

#include <string>
#include <vector>

namespace ovt
{
namespace GeneralKey
{
const char* const ReconnectInterval = "ReconnectInterval";
const char* const PrintStatsInterval = "PrintStatsInterval";
const char* const FailoverInterval = "FailoverInterval";
}  // namespace GeneralKey

inline std::vector<std::string> generalKeys()
{
   return {GeneralKey::ReconnectInterval, GeneralKey::PrintStatsInterval, GeneralKey::FailoverInterval};
}

}  // namespace ovt
