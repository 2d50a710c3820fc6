// The count line of a throttled log line whose text runs over several lines (a whole message or a
// dump): the count goes on a line of its own that names the kind, e.g.
// "Got stray response (12 more in the last 10 s)".
#pragma once

#include "resip/rutil/LogThrottle.h"
#include "service/Logging.h"

namespace ovt
{

inline void logHeldBack(const char* kind, const resip::LogThrottle::Admission& admission)
{
   if (admission.heldBack != 0)
   {
      OVT_LOG(LogLevel::Warning, kind << admission);
   }
}

}  // namespace ovt
