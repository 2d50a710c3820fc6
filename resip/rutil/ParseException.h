// The one exception every parser of the message model throws: a header, URI, parameter or SDP body
// that does not follow the grammar, or a header or parameter read that the message does not carry.
#pragma once

#include "resip/rutil/BaseException.h"

namespace resip
{

RESIP_EXCEPTION(ParseException, "ParseException");

}  // namespace resip
