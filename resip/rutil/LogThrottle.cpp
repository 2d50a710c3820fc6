#include "resip/rutil/LogThrottle.h"

#include <utility>

#include "resip/rutil/ResipClock.h"

namespace resip
{

LogThrottle::LogThrottle(Clock clock, std::uint64_t periodMs, std::size_t sourceCapacity)
   : clock(std::move(clock)), periodMs(periodMs), sourceCapacity(sourceCapacity)
{
}

std::uint64_t LogThrottle::now() const { return clock ? clock() : ResipClock::getTimeMs(); }

LogThrottle::Admission LogThrottle::admit()
{
   const std::uint64_t nowMs = now();
   // A clock set back counts as a period gone by: a line too many rather than silence until it catches up.
   if (written && nowMs >= lastWrittenMs && nowMs - lastWrittenMs < periodMs)
   {
      ++held;
      return Admission();
   }
   return writeAt(nowMs);
}

LogThrottle::Admission LogThrottle::writeAt(std::uint64_t nowMs)
{
   Admission admission;
   admission.write = true;
   admission.heldBack = held;
   admission.sinceLastMs = written && nowMs >= lastWrittenMs ? nowMs - lastWrittenMs : 0;
   written = true;
   lastWrittenMs = nowMs;
   held = 0;
   return admission;
}

LogThrottle::Admission LogThrottle::admit(std::uint64_t sourceKey)
{
   if (sources.size() < sourceCapacity && sources.insert(sourceKey).second)
   {
      // Named at once; it opens the kind's period when none is open, so that its next occurrence is
      // counted, and leaves the count held so far to the period's own line.
      if (!written)
      {
         written = true;
         lastWrittenMs = now();
      }
      Admission admission;
      admission.write = true;
      return admission;
   }
   return admit();
}

std::ostream& operator<<(std::ostream& stream, const LogThrottle::Admission& admission)
{
   if (admission.heldBack != 0)
   {
      // To the nearest second.
      stream << " (" << admission.heldBack << " more in the last " << (admission.sinceLastMs + 500) / 1000 << " s)";
   }
   return stream;
}

}  // namespace resip
