// The bridge's entry points (its start, each pass, a tunnel's "Sip0" packet, a call session's set-up and
// termination, an RTP socket's binding) catch the SIP library's exceptions, standard exceptions and
// anything else apart, log each at ERR in the system's three forms with a context text, and go on.
// Where input from outside can make the work throw with every message, the line goes through a log
// throttle: the first is written, then a count at most every 10 s.
#pragma once

#include <exception>
#include <utility>

#include "resip/rutil/BaseException.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/LogThrottle.h"
#include "service/HeldBackLine.h"
#include "service/Logging.h"

namespace ovt
{

namespace guard
{
// Every line, without a throttle.
inline resip::LogThrottle::Admission admit(resip::LogThrottle* throttle)
{
   if (throttle != nullptr)
   {
      return throttle->admit();
   }
   resip::LogThrottle::Admission always;
   always.write = true;
   return always;
}
}  // namespace guard

// Runs `work` (which returns bool); its result, or false when it threw. With a throttle, the line
// of a failure is written as the throttle admits it. The context is anything a log line can print (a
// literal costs nothing until a failure prints it: the run loop passes it on every pass).
template <typename Context, typename Work>
bool runGuarded(const Context& context, resip::LogThrottle* throttle, Work&& work)
{
   try
   {
      return work();
   }
   catch (const resip::BaseException& e)
   {
      if (const resip::LogThrottle::Admission admission = guard::admit(throttle))
      {
         OVT_LOG(LogLevel::Err, "\n** Resip exception caught " << context << "\n ! Exception: " << e.getMessage() << "\n");
         logHeldBack("Exceptions caught", admission);
      }
   }
   catch (const std::exception& e)
   {
      if (const resip::LogThrottle::Admission admission = guard::admit(throttle))
      {
         OVT_LOG(LogLevel::Err, "\n** Std exception caught " << context << "\n ! Exception: " << e.what() << "\n");
         logHeldBack("Exceptions caught", admission);
      }
   }
   catch (...)
   {
      if (const resip::LogThrottle::Admission admission = guard::admit(throttle))
      {
         OVT_LOG(LogLevel::Err, "\n** Unknown exception caught " << context);
         logHeldBack("Exceptions caught", admission);
      }
   }
   return false;
}

template <typename Context, typename Work>
bool runGuarded(const Context& context, Work&& work)
{
   return runGuarded(context, nullptr, std::forward<Work>(work));
}

}  // namespace ovt
