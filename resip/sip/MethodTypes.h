// SIP request methods by number, and their names.
#pragma once

#include <string_view>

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
MethodTypes getMethodType(std::string_view name);
inline MethodTypes getMethodType(const Data& name) { return getMethodType(std::string_view(name.data(), name.size())); }
const Data& getMethodName(MethodTypes type);

}  // namespace resip
