// SIP messages: reading one from the bytes of a datagram or tunnel packet; see SipMessage.h.
#include "resip/SipMessage.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "resip/Logger.h"
#include "resip/ParseText.h"

namespace resip
{

namespace
{
// Far more than any phone or PBX sends; a message beyond it is rejected rather than stored.
const std::size_t kMaxHeaderLines = 256;
const Data kStatusLinePrefix("SIP/2.0 ");
}  // namespace

SipMessage* SipMessage::make(const Data& buffer, bool isExternal)
{
   std::unique_ptr<SipMessage> message(new SipMessage);
   message->mIsExternal = isExternal;
   try
   {
      message->parseWire(buffer);
   }
   catch (const BaseException& exception)
   {
      RESIP_LOG(Log::Info, Subsystem::SIP, "Not a SIP message: " << exception.getMessage());
      return nullptr;
   }
   return message.release();
}

// start-line CRLF *(header CRLF) CRLF body; bare LF line ends are accepted too. Lines are kept as
// places in a copy of the bytes, so a header nobody reads costs no copy of its own.
void SipMessage::parseWire(const Data& buffer)
{
   mWire = buffer;
   mHeaders.reserve(16);
   const char* const bytes = mWire.data();
   const Data::size_type size = mWire.size();
   Data::size_type position = 0;
   bool haveStartLine = false;
   Data::size_type lines = 0;
   std::optional<std::pair<std::size_t, std::size_t>> lastLine;  // field and line index
   while (position < size)
   {
      const void* const newline = std::memchr(bytes + position, '\n', size - position);
      const Data::size_type end = newline ? static_cast<const char*>(newline) - bytes : size;
      const Data::size_type next = newline ? end + 1 : size;
      const Data::size_type contentEnd = (end > position && bytes[end - 1] == '\r') ? end - 1 : end;
      const Span line{position, contentEnd - position};
      position = next;

      if (std::memchr(bytes + line.offset, '\0', line.length))
      {
         throw ParseException("NUL byte in message head", __FILE__, __LINE__);
      }
      if (++lines > kMaxHeaderLines)
      {
         throw ParseException("Too many header lines", __FILE__, __LINE__);
      }
      if (!haveStartLine)
      {
         if (line.length == 0)
         {
            continue;  // blank lines before the start line are keep-alives
         }
         mStartLineRaw = line;
         const Data text(bytes + line.offset, line.length);
         if (text.prefix(kStatusLinePrefix))
         {
            mStatusLine.reset(new StatusLine);
            mStatusLine->parse(text);
         }
         else
         {
            mRequestLine.reset(new RequestLine);
            mRequestLine->parse(text);
         }
         haveStartLine = true;
         continue;
      }
      if (line.length == 0)
      {
         break;
      }
      if (ParseText::isWhite(bytes[line.offset]))
      {
         if (!lastLine)
         {
            throw ParseException("Continuation line without a header", __FILE__, __LINE__);
         }
         // Known headers gather in their first field, so the line to extend is not always the last field's.
         Span& last = mHeaders[lastLine->first].lines[lastLine->second];
         last.length = line.offset + line.length - last.offset;
         continue;
      }
      const void* const colon = std::memchr(bytes + line.offset, ':', line.length);
      const Data name = colon ? ParseText::trim(Data(bytes + line.offset, static_cast<const char*>(colon) -
                                                                           (bytes + line.offset)))
                              : Data();
      if (!ParseText::isToken(name))
      {
         throw ParseException(Data("Bad header line: ") + Data(bytes + line.offset, line.length), __FILE__,
                              __LINE__);
      }
      lastLine = addHeaderLine(line, name);
   }
   if (!haveStartLine)
   {
      throw ParseException("No start line", __FILE__, __LINE__);
   }
   Data::size_type bodySize = size - position;
   takeContentLength(size - position, bodySize);
   mBody = mWire.substr(position, bodySize);
}

std::pair<std::size_t, std::size_t> SipMessage::addHeaderLine(const Span& line, const Data& name)
{
   const Headers::Type type = Headers::getType(name);
   if (type != Headers::UNKNOWN)
   {
      for (std::size_t index = 0; index < mHeaders.size(); ++index)
      {
         if (mHeaders[index].type == type)
         {
            mHeaders[index].lines.push_back(line);
            return {index, mHeaders[index].lines.size() - 1};
         }
      }
   }
   HeaderField field;
   field.name = name;
   field.type = type;
   field.lines.push_back(line);
   mHeaders.push_back(std::move(field));
   return {mHeaders.size() - 1, 0};
}

// The value of one header line: after the colon, folds made single blanks, trimmed.
Data SipMessage::lineValue(const Span& line) const
{
   const char* const start = mWire.data() + line.offset;
   const void* const colon = std::memchr(start, ':', line.length);
   const Data::size_type first = colon ? static_cast<const char*>(colon) - mWire.data() + 1 : line.offset;
   const Data::size_type last = line.offset + line.length;
   if (std::memchr(mWire.data() + first, '\n', last - first))
   {
      return ParseText::trim(ParseText::unfold(mWire.substr(first, last - first)));
   }
   return ParseText::trimmedRange(mWire, first, last);
}

void SipMessage::writeSpan(EncodeStream& stream, const Span& span) const
{
   stream.write(mWire.data() + span.offset, static_cast<std::streamsize>(span.length));
}

// Content-Length bounds the body; it is taken out of the headers because encode() writes its own.
void SipMessage::takeContentLength(Data::size_type available, Data::size_type& bodySize)
{
   for (auto it = mHeaders.begin(); it != mHeaders.end(); ++it)
   {
      if (it->type != Headers::ContentLength)
      {
         continue;
      }
      std::uint32_t length = 0;
      for (std::size_t i = 0; i < it->lines.size(); ++i)
      {
         const std::uint32_t value = ParseText::toUnsigned(
            lineValue(it->lines[i]), std::numeric_limits<std::uint32_t>::max(), "Content-Length");
         if (i > 0 && value != length)
         {
            throw ParseException("Conflicting Content-Length headers", __FILE__, __LINE__);
         }
         length = value;
      }
      if (length > available)
      {
         throw ParseException(Data("Content-Length ") + Data(length) + " is larger than the body (" +
                                 Data(static_cast<unsigned long>(available)) + " bytes)",
                              __FILE__, __LINE__);
      }
      bodySize = length;
      mHeaders.erase(it);
      return;
   }
}

}  // namespace resip
