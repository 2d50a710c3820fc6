// See FuzzLog.h.
#include "FuzzLog.h"

#include <cstdlib>

#include "resip/rutil/Log.h"

namespace fuzz
{

void logEverythingToNowhere()
{
   // Only the variable's presence counts: any value, even an empty one, sends lines to standard
   // error.
   const bool shown = std::getenv("SBC_FUZZ_LOG") != nullptr;
   resip::Log::initialize(shown ? resip::Log::Cerr : resip::Log::File, resip::Log::Stack, "fuzz", "/dev/null");
}

}  // namespace fuzz
