// The run loop's select record for one pass: the library's select sets, the pass's timeout (1000 ms
// at the start; a participant may lower it toward its own next deadline, none raises it) and the
// result of the pass's select.
#pragma once

#include <cstdint>

#include "resip/FdSet.h"

namespace ovt
{

struct TimedFdSet
{
   resip::FdSet fdSet;
   std::uint32_t timeoutMs = 1000;
   std::int32_t selectResult = 0;
};

}  // namespace ovt
