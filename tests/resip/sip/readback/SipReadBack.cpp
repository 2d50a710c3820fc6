// See SipReadBack.h. The SDP and Content-Length checks read the text themselves, as a third reader
// that shares nothing with the two parsers.
#include "SipReadBack.h"

#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "resip/rutil/BaseException.h"
#include "resip/sip/SipMessage.h"

namespace readback
{

namespace
{

// Each byte reaches std::tolower as an unsigned char, because a negative char value is outside the
// range tolower accepts. The header-name comparisons rely on this, so "CONTENT-LENGTH" and
// "Content-Length" both become "content-length".
std::string lowered(std::string text)
{
   std::transform(text.begin(), text.end(), text.begin(),
                  [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
   return text;
}

// Strips spaces and tabs from both ends, so " \t5 " becomes "5". Text that is empty or all blanks
// gives an empty string.
std::string trimmed(const std::string& text)
{
   const std::size_t first = text.find_first_not_of(" \t");
   if (first == std::string::npos)
   {
      return std::string();
   }
   // find_last_not_of cannot be npos here, since a non-blank byte exists at first or later.
   return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The head's header lines (folded lines joined) and the body, split at the first blank line.
struct Split
{
   // Excludes the start line. A folded continuation line is appended to the header before it,
   // keeping its leading blank and dropping the CRLF between them.
   std::vector<std::string> headerLines;
   std::string body;
   // False when the text has no CRLF CRLF; then the whole text is the head and the body is empty.
   bool hasBlankLine = false;
};

Split split(const std::string& text)
{
   Split parts;
   // Only the first blank line splits. For "A\r\nB: 1\r\n\r\nxyz", end is 7, the head is "A\r\nB:
   // 1" and the body is "xyz".
   const std::size_t end = text.find("\r\n\r\n");
   parts.hasBlankLine = end != std::string::npos;
   const std::string head = parts.hasBlankLine ? text.substr(0, end) : text;
   parts.body = parts.hasBlankLine ? text.substr(end + 4) : std::string();
   // at marks the CRLF that ends the start line. A head with no CRLF is a bare start line and
   // yields no header lines.
   std::size_t at = head.find("\r\n");  // the start line is not a header
   while (at != std::string::npos)
   {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      // A continuation line that comes before any header has nothing to join, so it is kept as a
      // line of its own.
      if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !parts.headerLines.empty())
      {
         parts.headerLines.back() += line;
      }
      else
      {
         parts.headerLines.push_back(line);
      }
      at = next;
   }
   return parts;
}

// The values of every header line of this long or compact name.
std::vector<std::string> headerValues(const Split& parts, const std::string& name, const std::string& compact)
{
   std::vector<std::string> values;
   for (const std::string& line : parts.headerLines)
   {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos)
      {
         continue;
      }
      // Names are trimmed and lowercased before comparison, so callers must pass both forms in
      // lowercase. Lines without a colon are skipped.
      const std::string field = lowered(trimmed(line.substr(0, colon)));
      if (field == name || field == compact)
      {
         // Each matching line gives one value, so a repeated header yields several entries.
         // Comma-separated values on one line stay a single entry.
         values.push_back(trimmed(line.substr(colon + 1)));
      }
   }
   return values;
}

// Runs read. It returns empty if nothing is thrown, or the name followed by the exception's text
// if a resip::BaseException is thrown. Other exception types are not caught.
template <class Read>
std::string readHeader(const char* name, Read read)
{
   try
   {
      read();
      return std::string();
   }
   catch (const resip::BaseException& failure)
   {
      std::ostringstream fault;
      fault << name << " does not read: " << failure;
      return fault.str();
   }
}

// A header that is absent is no fault. Otherwise uri() is called on every value, and any
// resip::BaseException thrown while doing so becomes the fault.
template <class Tag>
std::string readEach(const resip::SipMessage& message, const Tag& tag, const char* name)
{
   return readHeader(name, [&message, &tag] {
      if (!message.exists(tag))
      {
         return;
      }
      for (const auto& value : message.header(tag))
      {
         value.uri();
      }
   });
}

// The header is read only when it exists, so a message without it passes.
template <class Tag>
std::string readOne(const resip::SipMessage& message, const Tag& tag, const char* name)
{
   return readHeader(name, [&message, &tag] {
      if (message.exists(tag))
      {
         message.header(tag);
      }
   });
}

void initOsip()
{
   // call_once makes parser_init and the trace setup run once, even when several threads check
   // messages at the same time.
   static std::once_flag once;
   std::call_once(once, [] {
      parser_init();
      // Its own reports of what it refuses would go to standard output, one per refusal: no level
      // is traced, and the trace file is nowhere.
      static FILE* const nowhere = std::fopen("/dev/null", "w");
      osip_trace_initialize(TRACE_LEVEL0, nowhere);
      for (int level = 0; level < END_TRACE_LEVEL; ++level)
      {
         osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
      }
   });
}

}  // namespace

std::string libraryFault(const std::string& text)
{
   // Every failure to build the message returns a fault: an exception from make as well as a null
   // result.
   std::unique_ptr<resip::SipMessage> message;
   try
   {
      message.reset(resip::SipMessage::make(resip::Data(text)));
   }
   catch (const resip::BaseException& failure)
   {
      std::ostringstream fault;
      fault << "the library cannot read it: " << failure;
      return fault.str();
   }
   if (!message)
   {
      return "the library cannot read it";
   }
   const resip::SipMessage& view = *message;
   // Each check runs as the array is initialised, in the order listed, whatever the earlier ones
   // found. That order then decides which fault is reported.
   const std::string faults[] = {
      readHeader("the start line",
                 [&view] {
                    // Only a request's start line gets its URI read; a response's status line is
                    // read no further than make.
                    if (view.isRequest())
                    {
                       view.header(resip::h_RequestLine).uri();
                    }
                 }),
      readHeader("Via",
                 [&view] {
                    // The message must have at least one Via, and each Via needs a transport and a
                    // sent-host. getTransactionId is read last.
                    if (view.empty(resip::h_Vias))
                    {
                       throw resip::SipMessage::Exception("no Via", __FILE__, __LINE__);
                    }
                    for (const resip::Via& via : view.header(resip::h_Vias))
                    {
                       if (via.transport().empty() || via.sentHost().empty())
                       {
                          throw resip::SipMessage::Exception("a Via without transport or host", __FILE__, __LINE__);
                       }
                    }
                    view.getTransactionId();
                 }),
      readHeader("From", [&view] { view.header(resip::h_From).uri(); }),
      readHeader("To", [&view] { view.header(resip::h_To).uri(); }),
      readHeader("Call-ID", [&view] { view.header(resip::h_CallId); }),
      readHeader("CSeq", [&view] { view.header(resip::h_CSeq); }),
      readOne(view, resip::h_MaxForwards, "Max-Forwards"),
      readEach(view, resip::h_Routes, "Route"),
      readEach(view, resip::h_RecordRoutes, "Record-Route"),
      readHeader("Contact",
                 [&view] {
                    if (!view.exists(resip::h_Contacts))
                    {
                       return;
                    }
                    for (const resip::NameAddr& contact : view.header(resip::h_Contacts))
                    {
                       // The wildcard Contact is skipped instead of being asked for a URI.
                       if (!contact.isAllContacts())
                       {
                          contact.uri();
                       }
                    }
                 }),
      readOne(view, resip::h_ReferTo, "Refer-To"),
      readOne(view, resip::h_Warnings, "Warning"),
      readOne(view, resip::h_ContentType, "Content-Type"),
      readHeader("the body", [&view] { view.getContents(); }),
   };
   // Returns the first non-empty fault in array order, or empty if every read passed.
   for (const std::string& fault : faults)
   {
      if (!fault.empty())
      {
         return fault;
      }
   }
   return std::string();
}

// The checks form an else-if chain, so only the first failure is recorded. The message is freed on
// every path once osip_message_init has succeeded.
std::string osipFault(const std::string& text)
{
   initOsip();
   osip_message_t* message = nullptr;
   if (osip_message_init(&message) != 0)
   {
      return "oSIP has no memory";
   }
   std::string fault;
   osip_via_t* via = nullptr;
   osip_cseq_t* cseq = nullptr;
   if (osip_message_parse(message, text.data(), text.size()) != 0)
   {
      fault = "oSIP cannot read it";
   }
   else if (MSG_IS_REQUEST(message) && (message->req_uri == nullptr || message->req_uri->host == nullptr))
   {
      fault = "oSIP reads no Request-URI host";
   }
   else if (osip_message_get_via(message, 0, &via) < 0 || via->host == nullptr || via->protocol == nullptr)
   {
      fault = "oSIP reads no top Via with transport and host";
   }
   else if (osip_message_get_from(message) == nullptr || osip_message_get_to(message) == nullptr)
   {
      fault = "oSIP reads no From or To";
   }
   else if (osip_message_get_call_id(message) == nullptr)
   {
      fault = "oSIP reads no Call-ID";
   }
   else if ((cseq = osip_message_get_cseq(message)) == nullptr || cseq->method == nullptr || cseq->number == nullptr)
   {
      fault = "oSIP reads no CSeq";
   }
   osip_message_free(message);
   return fault;
}

std::string contentLengthFault(const std::string& text)
{
   const Split parts = split(text);
   if (!parts.hasBlankLine)
   {
      return "no blank line ends the header";
   }
   // Both the long name and the compact "l" count. Zero headers and two or more are both faults.
   const std::vector<std::string> lengths = headerValues(parts, "content-length", "l");
   if (lengths.size() != 1)
   {
      return std::to_string(lengths.size()) + " Content-Length headers";
   }
   // Compared as text with the decimal size of the body, so a body of "xyz" needs exactly "3". A
   // value such as "03" is a fault even though it means the same number.
   if (lengths.front() != std::to_string(parts.body.size()))
   {
      return "Content-Length " + lengths.front() + " for a body of " + std::to_string(parts.body.size()) + " bytes";
   }
   return std::string();
}

std::string sdpFault(const std::string& text)
{
   const Split parts = split(text);
   const std::vector<std::string> types = headerValues(parts, "content-type", "c");
   // Only the first Content-Type is looked at, and it is a case-insensitive prefix match, so
   // "application/sdp;charset=x" counts. Any other type, or none, passes without reading the body.
   if (types.empty() || lowered(types.front()).rfind("application/sdp", 0) != 0)
   {
      return std::string();
   }
   bool seen[4] = {false, false, false, false};  // v o s t
   const char* const sessionLines = "vost";
   bool sessionConnection = false;
   bool inMedium = false;
   bool mediumConnection = false;
   int mediumNumber = 0;
   std::string fault;
   std::istringstream lines(parts.body);
   std::string line;
   // A medium without its own c= is a fault only when no session c= was seen. That session c= must
   // come before the first m=, since after it every c= is credited to a medium. Only the first
   // fault is kept.
   const auto closeMedium = [&] {
      if (inMedium && !mediumConnection && !sessionConnection && fault.empty())
      {
         fault = "m= line " + std::to_string(mediumNumber) + " has no c= line";
      }
   };
   while (std::getline(lines, line))
   {
      if (!line.empty() && line.back() == '\r')
      {
         line.pop_back();
      }
      // Lines are split at LF with any trailing CR removed. A line that is not a letter followed
      // by "=" is ignored.
      if (line.size() < 2 || line[1] != '=')
      {
         continue;
      }
      const char kind = line[0];
      if (kind == 'm')
      {
         closeMedium();
         inMedium = true;
         mediumConnection = false;
         ++mediumNumber;
      }
      else if (kind == 'c')
      {
         (inMedium ? mediumConnection : sessionConnection) = true;
      }
      else if (!inMedium)
      {
         for (int index = 0; index < 4; ++index)
         {
            seen[index] = seen[index] || kind == sessionLines[index];
         }
      }
   }
   closeMedium();
   // Missing session lines are reported only when no medium fault was found. For example, an empty
   // SDP body gives "the SDP has no v= line".
   for (int index = 0; index < 4 && fault.empty(); ++index)
   {
      if (!seen[index])
      {
         fault = std::string("the SDP has no ") + sessionLines[index] + "= line";
      }
   }
   return fault;
}

std::string anyFault(const std::string& text)
{
   // The checks run in this order, and the first fault stops the rest. Its text is followed by "
   // in:\n" and the whole message.
   for (std::string (*check)(const std::string&) : {libraryFault, osipFault, contentLengthFault, sdpFault})
   {
      const std::string fault = check(text);
      if (!fault.empty())
      {
         return fault + " in:\n" + text;
      }
   }
   return std::string();
}

}  // namespace readback
