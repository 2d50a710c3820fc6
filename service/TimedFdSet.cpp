/*
 * Splits the millisecond timeout for one select: 1500 ms becomes 1 s and 500000 µs.
 */
#include "service/TimedFdSet.h"

#include <sys/time.h>

namespace ovt
{

std::int32_t TimedFdSet::select()
{
   timeval timeout{};
   timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
   timeout.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
   selectResult = fdSet.select(timeout);
   fdSet.numReady = selectResult;
   return selectResult;
}

}  // namespace ovt
