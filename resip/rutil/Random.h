// Random text for branch transaction ids and tags.
#pragma once

#include "resip/rutil/Data.h"

namespace resip
{

class Random
{
 public:
   // 2 * numBytes lower-case hexadecimal digits; safe to call from any thread.
   static Data getRandomHex(unsigned int numBytes);
};

}  // namespace resip
