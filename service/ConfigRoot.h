// Where the lower layers find the configuration: the registered application's root section, or an
// empty section named "Dummy" when no application runs, in which every lookup finds nothing.
#pragma once

#include "service/ConfigSection.h"

namespace ovt
{

const ConfigSection& configRoot();

}  // namespace ovt
