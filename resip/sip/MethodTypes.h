// SIP request methods by number, and their names.
#pragma once

#include "resip/rutil/Data.h"

namespace resip
{

typedef enum
{
   UNKNOWN,
   ACK,
   BYE,
   CANCEL,
   INFO,
   INVITE,
   MESSAGE,
   NOTIFY,
   OPTIONS,
   PRACK,
   PUBLISH,
   REFER,
   REGISTER,
   SUBSCRIBE,
   UPDATE,
   MAX_METHODS
} MethodTypes;

// Method names are case-sensitive; anything unknown is UNKNOWN.
MethodTypes getMethodType(const Data& name);
const Data& getMethodName(MethodTypes type);

}  // namespace resip
