// Responses and strict routes; see Helper.h.
#include "resip/sip/Helper.h"

#include <memory>

#include "resip/rutil/Random.h"

namespace resip
{

namespace
{
struct Reason
{
   int code;
   Data text;
};

// Searched linearly in getResponseCodeReason; 406 and 606 share the text "Not Acceptable".
const Reason kReasons[] = {
   {100, "Trying"},
   {180, "Ringing"},
   {181, "Call Is Being Forwarded"},
   {182, "Queued"},
   {183, "Session Progress"},
   {200, "OK"},
   {202, "Accepted"},
   {300, "Multiple Choices"},
   {301, "Moved Permanently"},
   {302, "Moved Temporarily"},
   {305, "Use Proxy"},
   {380, "Alternative Service"},
   {400, "Bad Request"},
   {401, "Unauthorized"},
   {402, "Payment Required"},
   {403, "Forbidden"},
   {404, "Not Found"},
   {405, "Method Not Allowed"},
   {406, "Not Acceptable"},
   {407, "Proxy Authentication Required"},
   {408, "Request Timeout"},
   {410, "Gone"},
   {413, "Request Entity Too Large"},
   {414, "Request-URI Too Long"},
   {415, "Unsupported Media Type"},
   {416, "Unsupported URI Scheme"},
   {420, "Bad Extension"},
   {421, "Extension Required"},
   {423, "Interval Too Brief"},
   {480, "Temporarily Unavailable"},
   {481, "Call/Transaction Does Not Exist"},
   {482, "Loop Detected"},
   {483, "Too Many Hops"},
   {484, "Address Incomplete"},
   {485, "Ambiguous"},
   {486, "Busy Here"},
   {487, "Request Terminated"},
   {488, "Not Acceptable Here"},
   {491, "Request Pending"},
   {493, "Undecipherable"},
   {500, "Server Internal Error"},
   {501, "Not Implemented"},
   {502, "Bad Gateway"},
   {503, "Service Unavailable"},
   {504, "Server Time-out"},
   {505, "Version Not Supported"},
   {513, "Message Too Large"},
   {600, "Busy Everywhere"},
   {603, "Decline"},
   {604, "Does Not Exist Anywhere"},
   {606, "Not Acceptable"},
};

const unsigned int kToTagBytes = 4;
}  // namespace

const Data& Helper::getResponseCodeReason(int responseCode)
{
   for (const Reason& reason : kReasons)
   {
      if (reason.code == responseCode)
      {
         return reason.text;
      }
   }
   // Codes not listed, such as 499, get the empty phrase.
   return Data::Empty;
}

// Negative counts are clamped to 0.
Data Helper::computeTag(int numBytes) { return Random::getRandomHex(numBytes > 0 ? numBytes : 0); }

SipMessage* Helper::makeResponse(const SipMessage& request, int responseCode, const Data& reason,
                                 const Data& hostname, const Data& warning)
{
   // The unique_ptr deletes the response if filling it throws, for example on a missing header;
   // the caller owns the returned pointer.
   std::unique_ptr<SipMessage> response(new SipMessage);
   makeResponse(*response, request, responseCode, reason, hostname, warning);
   return response.release();
}

void Helper::makeResponse(SipMessage& response, const SipMessage& request, int responseCode, const Data& reason,
                          const Data& hostname, const Data& warning)
{
   StatusLine& status = response.header(h_StatusLine);
   status.statusCode() = responseCode;
   status.reason() = reason.empty() ? getResponseCodeReason(responseCode) : reason;

   // The whole Via list is copied in order.
   response.header(h_Vias) = request.header(h_Vias);
   response.header(h_From) = request.header(h_From);
   response.header(h_To) = request.header(h_To);
   response.header(h_CallId) = request.header(h_CallId);
   response.header(h_CSeq) = request.header(h_CSeq);
   // 100 gets no tag. A To tag already present, as in a request inside a dialog, is kept. 4 bytes
   // give 8 hex digits.
   if (responseCode > 100 && !response.header(h_To).exists(p_tag))
   {
      response.header(h_To).param(p_tag) = computeTag(kToTagBytes);
   }
   if (responseCode >= 180 && responseCode < 300 && request.exists(h_RecordRoutes))
   {
      response.header(h_RecordRoutes) = request.header(h_RecordRoutes);
   }
   // isRequest is checked before the request line is read. The exists check keeps a Contact
   // already set, and a 200 to CANCEL gets none.
   if (responseCode >= 200 && responseCode < 300 && request.isRequest() &&
       request.header(h_RequestLine).getMethod() != CANCEL && !response.exists(h_Contacts))
   {
      response.header(h_Contacts).push_back(NameAddr());
   }
   if (!warning.empty())
   {
      WarningCategory value;
      value.code() = 399;
      value.hostname() = hostname;
      value.text() = warning;
      response.header(h_Warnings).push_back(value);
   }
   response.setFromExternal(false);
}

void Helper::processStrictRoute(SipMessage& request)
{
   // Look through a const view first, so a message left alone keeps its headers as received.
   const SipMessage& view = request;
   // Returns unless this is a request with Routes whose top URI lacks lr; the empty check comes
   // before front().
   if (!view.isRequest() || view.header(h_Routes).empty() || view.header(h_Routes).front().uri().exists(p_lr))
   {
      return;
   }
   ParserContainer<NameAddr>& routes = request.header(h_Routes);
   Uri& requestUri = request.header(h_RequestLine).uri();
   // Appending before popping keeps the list from being empty when front() is read. With
   // Request-URI A and Routes [B, C]: Routes become [B, C, A], the Request-URI becomes B, then
   // Routes become [C, A].
   routes.push_back(NameAddr(requestUri));
   requestUri = routes.front().uri();
   routes.pop_front();
   // The message is forced to the new Request-URI.
   request.setForceTarget(requestUri);
}

}  // namespace resip
