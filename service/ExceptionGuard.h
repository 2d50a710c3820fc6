// The bridge's entry points (its start, each pass, a tunnel's "Sip0" packet, a call session's set-up and
// termination, an RTP socket's binding) catch the SIP library's exceptions, standard exceptions and
// anything else apart, log each at ERR in the system's three forms with a context text, and go on.
#pragma once

#include <exception>

#include "resip/rutil/BaseException.h"
#include "resip/rutil/Data.h"
#include "service/Logging.h"

namespace ovt
{

// Runs `work` (which returns bool); its result, or false when it threw.
template <typename Work>
bool runGuarded(const resip::Data& context, Work&& work)
{
   try
   {
      return work();
   }
   catch (const resip::BaseException& e)
   {
      OVT_LOG(LogLevel::Err, "\n** Resip exception caught " << context << "\n ! Exception: " << e.getMessage() << "\n");
   }
   catch (const std::exception& e)
   {
      OVT_LOG(LogLevel::Err, "\n** Std exception caught " << context << "\n ! Exception: " << e.what() << "\n");
   }
   catch (...)
   {
      OVT_LOG(LogLevel::Err, "\n** Unknown exception caught " << context);
   }
   return false;
}

}  // namespace ovt
