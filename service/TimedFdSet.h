// The run loop's select record, built afresh for every pass: the SIP library's select sets, the pass's
// timeout and the select result. Every participant adds its sockets in buildFdSet and may lower the
// timeout toward its own next deadline; none raises it. After the wait each participant reads the
// same record in process.
#pragma once

#include <cstdint>

#include "resip/rutil/FdSet.h"

namespace ovt
{

struct TimedFdSet
{
   static constexpr std::uint32_t DefaultTimeoutMs = 1000;

   resip::FdSet fdSet;
   std::uint32_t timeoutMs = DefaultTimeoutMs;
   std::int32_t selectResult = 0;

   // Lowers the timeout to `milliseconds` when that is sooner; never raises it.
   void lowerTimeout(std::uint32_t milliseconds)
   {
      if (milliseconds < timeoutMs)
      {
         timeoutMs = milliseconds;
      }
   }

   // Waits in one select for at most timeoutMs; the result goes to the ready count and selectResult.
   std::int32_t select();
};

}  // namespace ovt
