/*
 * Creates the TUNL subsystem once, on first use, for every log statement.
 */
#include "service/Logging.h"

namespace ovt
{

resip::Subsystem& tunlSubsystem()
{
   static resip::Subsystem subsystem("TUNL");
   return subsystem;
}

}  // namespace ovt
