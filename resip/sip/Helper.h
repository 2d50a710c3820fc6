// Building responses and handling strict routes, as the SIP library's users call them.
#pragma once

#include "resip/sip/SipMessage.h"

namespace resip
{

class Helper
{
 public:
   // A response to `request`: its From, To, Call-ID, CSeq and Vias; Record-Route for 180..299;
   // a To tag for any code above 100 when To has none; an empty Contact on a 2xx to anything but
   // CANCEL (the transport fills it in); a 399 Warning when `warning` is given. The reason is
   // `reason`, or the standard phrase when it is empty. Throws when the request lacks a header.
   static SipMessage* makeResponse(const SipMessage& request, int responseCode, const Data& reason = Data::Empty,
                                   const Data& hostname = Data::Empty, const Data& warning = Data::Empty);
   static void makeResponse(SipMessage& response, const SipMessage& request, int responseCode,
                            const Data& reason = Data::Empty, const Data& hostname = Data::Empty,
                            const Data& warning = Data::Empty);

   // For a request whose top Route has no "lr": the Request-URI goes to the end of the Route list, the top
   // Route's URI becomes the Request-URI and leaves the list, and the message is forced to it.
   static void processStrictRoute(SipMessage& request);

   // The standard reason phrase of a status code ("" for codes it does not know).
   static const Data& getResponseCodeReason(int responseCode);
   // 2 * numBytes random lower-case hexadecimal digits.
   static Data computeTag(int numBytes);
};

}  // namespace resip
