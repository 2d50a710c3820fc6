// The names under which the log shows a call session's offer/answer state.
#include <ostream>

#include "bridge/call/CallSession.h"

namespace ovt
{

std::ostream& stateName(std::ostream& stream, OfferAnswerState state)
{
   static const char* const names[] = {"Idle", "LReq", "LOffer", "LAnswer", "RReq", "ROffer", "RAnswer", "Terminated"};
   const std::int32_t value = state;
   if (value < Idle || value > Terminated)
   {
      return stream << "?unknown?";
   }
   return stream << names[value];
}

}  // namespace ovt
