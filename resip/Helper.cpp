/*
 * Builds a response to a request by filling the status line and copying the request's From, To,
 * Call-ID, CSeq and Via headers, so the response matches its dialog and transaction. When the
 * reason or the To tag is missing, the two helpers above supply it.
 */
#include "resip/Helper.h"

#include <memory>
#include <random>

#include "resip/SipMessage.h"

namespace resip
{

namespace
{
// Codes outside this table give an empty phrase, so a 486 passed without a reason gets an empty
// reason.
Data reasonFor(int code)
{
   switch (code)
   {
      case 100: return "Trying";
      case 180: return "Ringing";
      case 200: return "OK";
      case 400: return "Bad Request";
      case 408: return "Request Timeout";
      case 481: return "Call/Transaction Does Not Exist";
      case 487: return "Request Terminated";
      case 503: return "Service Unavailable";
      default: return "";
   }
}

Data randomTag()
{
   static std::mt19937 generator{std::random_device{}()};
   char text[9];
   // Eight lowercase hex digits from one 32-bit draw; the buffer holds the eight digits plus the
   // terminator.
   std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(generator()));
   return Data(text);
}
}  // namespace

SipMessage* Helper::makeResponse(const SipMessage& request, int responseCode, const Data& reason, const Data&,
                                 const Data&)
{
   auto response = std::make_unique<SipMessage>();
   response->header(h_StatusLine).statusCode() = responseCode;
   response->header(h_StatusLine).reason() = reason.empty() ? reasonFor(responseCode) : reason;
   response->header(h_From) = request.header(h_From);
   response->header(h_To) = request.header(h_To);
   response->header(h_CallId) = request.header(h_CallId);
   response->header(h_CSeq) = request.header(h_CSeq);
   response->header(h_Vias) = request.header(h_Vias);
   // A 100 response never gets a tag; 180 and above get a fresh one only when the request's To had
   // none.
   if (responseCode > 100 && !response->header(h_To).exists(p_tag))
   {
      response->header(h_To).param(p_tag) = randomTag();
   }
   if (responseCode >= 200 && responseCode < 300 && request.method() != CANCEL)
   {
      response->header(h_Contacts).push_back(NameAddr());
   }
   return response.release();
}

}  // namespace resip
