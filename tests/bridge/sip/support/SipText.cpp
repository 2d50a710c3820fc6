// SIP message texts for the routing tests.
#include "SipText.h"

#include <sstream>
#include <stdexcept>

#include "resip/rutil/DataStream.h"

namespace siptest
{

namespace
{

// A test's message text, which must parse.
std::unique_ptr<resip::SipMessage> parsed(const std::string& text)
{
   // make gives null for text it cannot parse. The text goes into the exception so that a failing
   // test shows it.
   std::unique_ptr<resip::SipMessage> message(resip::SipMessage::make(resip::Data(text)));
   if (!message)
   {
      throw std::runtime_error("not a SIP message: " + text);
   }
   return message;
}

std::unique_ptr<resip::SipMessage> request(const std::string& method, const std::string& requestUri,
                                           const std::string& via, const std::string& from,
                                           std::initializer_list<std::string> extraLines)
{
   // To copies the request URI. Call-ID and CSeq number are fixed, the extra lines come after the
   // standard ones, and a blank line ends the message.
   std::string text = method + " " + requestUri + " SIP/2.0\r\n";
   text += "Via: " + via + "\r\n";
   text += "Max-Forwards: 70\r\n";
   text += "From: " + from + "\r\n";
   text += "To: <" + requestUri + ">\r\n";
   text += "Call-ID: call-1@192.168.1.20\r\n";
   text += "CSeq: 1 " + method + "\r\n";
   for (const std::string& line : extraLines)
   {
      text += line + "\r\n";
   }
   return parsed(text + "\r\n");
}

}  // namespace

std::unique_ptr<resip::SipMessage> parseSip(std::initializer_list<std::string> lines)
{
   std::string text;
   for (const std::string& line : lines)
   {
      text += line + "\r\n";
   }
   return parsed(text + "\r\n");
}

std::string wireText(const resip::SipMessage& message)
{
   // The inner block ends the stream's life before `text` is read, so everything encode wrote is
   // in it.
   resip::Data text;
   {
      resip::DataStream stream(text);
      message.encode(stream);
   }
   return text.str();
}

std::vector<std::string> headerLines(const resip::SipMessage& message, const std::string& name)
{
   std::vector<std::string> found;
   std::istringstream lines(wireText(message));
   std::string line;
   // Reading stops at the blank line that ends the headers, so body lines never match. getline
   // keeps the trailing '\r', which is removed next.
   while (std::getline(lines, line) && line != "\r")
   {
      if (!line.empty() && line.back() == '\r')
      {
         line.pop_back();
      }
      // Matches "Name: " exactly and with case. "Via" matches "Via: SIP/2.0/UDP ..." but not
      // "Via-X: ..." or a compact header name.
      if (line.compare(0, name.size() + 2, name + ": ") == 0)
      {
         found.push_back(line);
      }
   }
   return found;
}

std::string uriText(const resip::Uri& uri)
{
   std::ostringstream text;
   text << uri;
   return text.str();
}

std::string requestUriText(const resip::SipMessage& request)
{
   return uriText(request.header(resip::h_RequestLine).uri());
}

std::unique_ptr<resip::SipMessage> phoneRequest(const std::string& method, const std::string& requestUri,
                                                std::initializer_list<std::string> extraLines)
{
   return request(method, requestUri, "SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bKphone1;rport",
                  "<sip:100@192.168.1.20:5062>;tag=phone-tag", extraLines);
}

std::unique_ptr<resip::SipMessage> pbxRequest(const std::string& method, const std::string& requestUri,
                                              std::initializer_list<std::string> extraLines)
{
   return request(method, requestUri, "SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-1---0123456789abcdef",
                  "<sip:200@10.0.0.5:5080>;tag=pbx-tag", extraLines);
}

}  // namespace siptest
