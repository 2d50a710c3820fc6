// One log statement: tests the level first, then writes one whole line through a Log::Guard.
//   RESIP_LOG(resip::Log::Err, resip::Subsystem::TRANSPORT, "bind failed: " << code);
#pragma once

#include "resip/rutil/Log.h"

// Wraps the whole statement in do/while (false) so it acts as one statement, even as the body of
// an unbraced if/else. The level and subsystem are tested before message_ is touched, so the <<
// chain, with any calls inside it, is never evaluated for a line that would not be logged. The
// guard lives only for the inner block.
#define RESIP_LOG(level_, subsystem_, message_)                                                   \
   do                                                                                             \
   {                                                                                              \
      if (::resip::Log::isLogging(static_cast<::resip::Log::Level>(level_), subsystem_))         \
      {                                                                                           \
         ::resip::Log::Guard resipLogGuard_(static_cast<::resip::Log::Level>(level_), subsystem_, \
                                            __FILE__, __LINE__);                                  \
         resipLogGuard_.asStream() << message_;                                                   \
      }                                                                                           \
   } while (false)
