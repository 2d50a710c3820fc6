// Helpers of the library that build messages from others (interim: response building only).
#pragma once

#include "resip/Data.h"

namespace resip
{

class SipMessage;

class Helper
{
 public:
   // A response to the request; the caller owns it.
   static SipMessage* makeResponse(const SipMessage& request, int responseCode, const Data& reason = Data::Empty,
                                   const Data& hostname = Data::Empty, const Data& warning = Data::Empty);
};

}  // namespace resip
