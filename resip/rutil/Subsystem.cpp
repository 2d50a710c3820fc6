/*
 * Defines the library's seven log subsystems with their names. Each starts at NoLevel, so the
 * global level applies.
 */
#include "resip/rutil/Subsystem.h"

namespace resip
{

Subsystem Subsystem::DNS("RESIP:DNS");
Subsystem Subsystem::SIP("RESIP");
Subsystem Subsystem::SDP("RESIP:SDP");
Subsystem Subsystem::TRANSACTION("RESIP:TRANSACTION");
Subsystem Subsystem::TRANSPORT("RESIP:TRANSPORT");
Subsystem Subsystem::STACK("RESIP:SIPSTACK");
Subsystem Subsystem::UTIL("RESIP:UTIL");

}  // namespace resip
