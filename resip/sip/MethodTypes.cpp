// SIP request methods; see MethodTypes.h.
#include "resip/sip/MethodTypes.h"

namespace resip
{

namespace
{
// Indexed by MethodTypes with UNKNOWN first, so the order must match the enum.
const Data kMethodNames[MAX_METHODS] = {
   "UNKNOWN", "ACK",     "BYE",   "CANCEL",   "INFO",     "INVITE",    "MESSAGE", "NOTIFY",
   "OPTIONS", "PRACK",   "PUBLISH", "REFER",  "REGISTER", "SUBSCRIBE", "UPDATE",
};
}  // namespace

MethodTypes getMethodType(std::string_view name)
{
   // Starting at ACK means the text "UNKNOWN" never matches; the comparison is exact, so "invite"
   // is UNKNOWN.
   for (int type = ACK; type < MAX_METHODS; ++type)
   {
      if (std::string_view(kMethodNames[type].data(), kMethodNames[type].size()) == name)
      {
         return static_cast<MethodTypes>(type);
      }
   }
   return UNKNOWN;
}

const Data& getMethodName(MethodTypes type)
{
   // Out-of-range values read as "UNKNOWN".
   return (type > UNKNOWN && type < MAX_METHODS) ? kMethodNames[type] : kMethodNames[UNKNOWN];
}

}  // namespace resip
