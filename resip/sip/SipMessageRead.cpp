// SIP messages: reading one from the bytes of a datagram or tunnel packet; see SipMessage.h.
#include "resip/sip/SipMessage.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "resip/rutil/LogThrottle.h"
#include "resip/rutil/Logger.h"
#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// Far more than any phone or PBX sends; a message beyond it is rejected rather than stored. It
// counts the lines of the head, start line included, as received and as encode() would write them.
const std::size_t kMaxHeaderLines = 256;
// Room for the headers of nearly every message in one allocation small enough for the allocator's
// fast path.
const std::size_t kUsualHeaders = 12;
const Data kStatusLinePrefix("SIP/2.0 ");
const Data kSipVersion("SIP/2.0");

// Whatever a phone or the tunnel sends is read here, so each refusal is written once and then
// counted every 10 s.
SharedLogThrottle invalidMessages;
SharedLogThrottle unreadableMessages;
}  // namespace

SipMessage* SipMessage::make(const Data& buffer, bool isExternal)
{
   std::unique_ptr<SipMessage> message = makeKeepingInvalid(buffer, isExternal);
   if (message && message->isInvalid())
   {
      if (const LogThrottle::Admission admission = invalidMessages.admit())
      {
         RESIP_LOG(Log::Info, Subsystem::SIP, "Invalid SIP message: " << message->getReason() << admission);
      }
      return nullptr;
   }
   return message.release();
}

std::unique_ptr<SipMessage> SipMessage::makeKeepingInvalid(const Data& buffer, bool isExternal)
{
   std::unique_ptr<SipMessage> message(new SipMessage);
   message->mIsExternal = isExternal;
   try
   {
      message->parseWire(buffer);
   }
   catch (const BaseException& exception)
   {
      if (const LogThrottle::Admission admission = unreadableMessages.admit())
      {
         RESIP_LOG(Log::Info, Subsystem::SIP, "Not a SIP message: " << exception.getMessage() << admission);
      }
      return nullptr;
   }
   return message;
}

void SipMessage::markInvalid(int responseCode, const Data& reason)
{
   if (mInvalidResponseCode == 0)
   {
      mInvalidResponseCode = responseCode;
      mInvalidReason = reason;
   }
}

// start-line CRLF *(header CRLF) CRLF body; bare LF line ends are accepted too. Lines are kept as
// places in a copy of the bytes, so a header nobody reads costs no copy of its own.
void SipMessage::parseWire(const Data& buffer)
{
   mWire = buffer;
   mHeaders.reserve(kUsualHeaders);
   const char* const bytes = mWire.data();
   const Data::size_type size = mWire.size();
   Data::size_type position = 0;
   bool haveStartLine = false;
   Data::size_type lines = 0;
   std::optional<std::pair<std::size_t, std::size_t>> lastLine;  // field and line index
   // Nearly no message holds a NUL anywhere: one look at all of it spares one per line.
   const bool mayHoldNul = std::memchr(bytes, '\0', size) != nullptr;
   while (position < size)
   {
      const void* const newline = std::memchr(bytes + position, '\n', size - position);
      const Data::size_type end = newline ? static_cast<const char*>(newline) - bytes : size;
      const Data::size_type next = newline ? end + 1 : size;
      const Data::size_type contentEnd = (end > position && bytes[end - 1] == '\r') ? end - 1 : end;
      const Span line{position, contentEnd - position};
      position = next;

      if (line.length != 0 && ++lines > kMaxHeaderLines)
      {
         throw ParseException("Too many header lines", __FILE__, __LINE__);
      }
      const bool hasNul = mayHoldNul && std::memchr(bytes + line.offset, '\0', line.length) != nullptr;
      if (!haveStartLine)
      {
         if (line.length == 0)
         {
            continue;  // blank lines before the start line are keep-alives
         }
         if (hasNul)
         {
            throw ParseException("NUL byte in start line", __FILE__, __LINE__);
         }
         parseStartLine(line);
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
         if (hasNul && ParseText::hasNulOutsideQuotedPair(mWire, last.offset, last.offset + last.length))
         {
            throw ParseException("NUL byte outside a quoted pair", __FILE__, __LINE__);
         }
         continue;
      }
      if (hasNul && ParseText::hasNulOutsideQuotedPair(mWire, line.offset, line.offset + line.length))
      {
         throw ParseException("NUL byte outside a quoted pair", __FILE__, __LINE__);
      }
      const void* const colon = std::memchr(bytes + line.offset, ':', line.length);
      const std::string_view name =
         colon ? ParseText::trimmed(ParseText::view(mWire, line.offset, static_cast<const char*>(colon) - bytes))
               : std::string_view();
      if (!ParseText::isToken(name))
      {
         throw ParseException(Data("Bad header line: ") + Data(bytes + line.offset, line.length), __FILE__,
                              __LINE__);
      }
      lastLine = addHeaderLine(line, Span{static_cast<std::size_t>(name.data() - bytes), name.size()});
   }
   if (!haveStartLine)
   {
      throw ParseException("No start line", __FILE__, __LINE__);
   }
   Data::size_type bodySize = size - position;
   takeContentLength(size - position, bodySize);
   mBody = Span{position, bodySize};

   // encode() writes one line per value, the start line and its own Content-Length: what it
   // writes must stay within the limit this reading applies, or a message accepted once would be
   // refused when it is passed on.
   std::size_t written = 2;
   for (const HeaderField& field : mHeaders)
   {
      for (std::size_t index = 0; index < field.lines.size(); ++index)
      {
         written += writtenLines(field.lines[index], field.type);
      }
   }
   if (written > kMaxHeaderLines)
   {
      throw ParseException("Too many header values", __FILE__, __LINE__);
   }
}

void SipMessage::parseStartLine(const Span& line)
{
   mStartLineRaw = line;
   const std::string_view text = ParseText::view(mWire, line.offset, line.offset + line.length);
   if (text.substr(0, kStatusLinePrefix.size()) == ParseText::view(kStatusLinePrefix))
   {
      mStatusLine.emplace();
      mStatusLine->parse(text);
      return;
   }
   mRequestLine.emplace();
   mRequestLine->parse(mWire, line.offset, line.offset + line.length);
   if (!mRequestLine->getSipVersion().isEqualNoCase(kSipVersion))
   {
      markInvalid(505, "Version Not Supported");
   }
   // Extra blanks between the parts are tolerated on reading, but what goes on is written in the
   // canonical form: method SP Request-URI SP version.
   std::size_t blanks = 0;
   for (const char byte : text)
   {
      blanks += ParseText::isWhite(byte) ? 1 : 0;
   }
   mStartLineTouched = blanks != 2;
}

std::pair<std::size_t, std::size_t> SipMessage::addHeaderLine(const Span& line, const Span& name)
{
   const Headers::Type type = Headers::getType(ParseText::view(mWire, name.offset, name.offset + name.length));
   if (type != Headers::UNKNOWN)
   {
      for (std::size_t index = 0; index < mHeaders.size(); ++index)
      {
         if (mHeaders[index].type == type)
         {
            if (!Headers::isCommaSeparated(type))
            {
               // Writing it back would keep only the first value.
               markInvalid(400, Data("Multiple values in single-value header ") + Headers::getHeaderName(type));
            }
            mHeaders[index].lines.push_back(line);
            return {index, mHeaders[index].lines.size() - 1};
         }
      }
   }
   mHeaders.emplace_back();
   HeaderField& field = mHeaders.back();
   field.name = name;
   field.type = type;
   field.lines.push_back(line);
   return {mHeaders.size() - 1, 0};
}

std::size_t SipMessage::writtenLines(const Span& line, Headers::Type type) const
{
   if (type == Headers::ContentLength)
   {
      return 0;  // replaced by the one encode() writes
   }
   if (!Headers::isCommaSeparated(type))
   {
      return 1;
   }
   // Counted as forEachValueText() splits (an empty piece is not written, so this may count high).
   const char* const start = mWire.data() + line.offset;
   if (!std::memchr(start, ',', line.length))
   {
      return 1;
   }
   return ParseText::countPiecesOutsideQuotes(mWire, line.offset, line.offset + line.length, ',');
}

const Data& SipMessage::lineValue(const Span& line, Data& unfolded, Span& value) const
{
   const char* const start = mWire.data() + line.offset;
   const void* const colon = std::memchr(start, ':', line.length);
   Data::size_type first = colon ? static_cast<const char*>(colon) - mWire.data() + 1 : line.offset;
   Data::size_type last = line.offset + line.length;
   if (std::memchr(mWire.data() + first, '\n', last - first))
   {
      unfolded = ParseText::trim(ParseText::unfold(mWire.substr(first, last - first)));
      value = Span{0, unfolded.size()};
      return unfolded;
   }
   while (first < last && ParseText::isWhite(mWire[first]))
   {
      ++first;
   }
   while (last > first && ParseText::isWhite(mWire[last - 1]))
   {
      --last;
   }
   value = Span{first, last - first};
   return mWire;
}

void SipMessage::writeSpan(EncodeStream& stream, const Span& span) const
{
   stream.write(mWire.data() + span.offset, static_cast<std::streamsize>(span.length));
}

// Content-Length bounds the body; it is taken out of the headers because encode() writes its own.
// A value that is no number or exceeds the body makes the message invalid (the body is then all
// that arrived); a repeated one was marked invalid when it was filed.
void SipMessage::takeContentLength(Data::size_type available, Data::size_type& bodySize)
{
   for (auto it = mHeaders.begin(); it != mHeaders.end(); ++it)
   {
      if (it->type != Headers::ContentLength)
      {
         continue;
      }
      try
      {
         Data unfolded;
         Span value{0, 0};
         const Data& text = lineValue(it->lines[0], unfolded, value);
         const std::uint32_t length =
            ParseText::toUnsigned(ParseText::view(text, value.offset, value.offset + value.length),
                                  std::numeric_limits<std::uint32_t>::max(), "Content-Length");
         if (length > available)
         {
            markInvalid(400, Data("Content-Length ") + Data(length) + " is larger than the body (" +
                                Data(static_cast<unsigned long>(available)) + " bytes)");
         }
         else
         {
            bodySize = length;
         }
      }
      catch (const ParseException& exception)
      {
         markInvalid(400, exception.getMessage());
      }
      mHeaders.erase(it);
      return;
   }
}

}  // namespace resip
