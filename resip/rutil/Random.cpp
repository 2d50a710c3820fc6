// Random text for branch transaction ids and tags; see Random.h.
#include "resip/rutil/Random.h"

#include <random>

namespace resip
{

Data Random::getRandomHex(unsigned int numBytes)
{
   // One generator per thread: the stack and the RTP thread may both build messages.
   thread_local std::mt19937_64 generator{std::random_device{}()};
   static const char kDigits[] = "0123456789abcdef";
   Data text;
   text.reserve(numBytes * 2);
   std::uniform_int_distribution<unsigned int> byteDistribution(0, 255);
   for (unsigned int i = 0; i < numBytes; ++i)
   {
      const unsigned int byte = byteDistribution(generator);
      text += kDigits[(byte >> 4) & 0x0f];
      text += kDigits[byte & 0x0f];
   }
   return text;
}

}  // namespace resip
