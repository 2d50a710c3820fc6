// ERR lines for an exception that a call session's entry point stops.
#include "bridge/call/CaughtException.h"

#include <exception>

#include "resip/BaseException.h"
#include "service/Logging.h"

namespace ovt
{

void logCaughtException(const char* context)
{
   try
   {
      throw;
   }
   catch (const resip::BaseException& e)
   {
      OVT_LOG(LogLevel::Err,
              "\n** Resip exception caught " << context << "\n ! Exception: " << e.getMessage() << "\n");
   }
   catch (const std::exception& e)
   {
      OVT_LOG(LogLevel::Err, "\n** Std exception caught " << context << "\n ! Exception: " << e.what() << "\n");
   }
   catch (...)
   {
      OVT_LOG(LogLevel::Err, "\n** Unknown exception caught " << context);
   }
}

}  // namespace ovt
