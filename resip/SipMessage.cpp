// SIP messages: reading from bytes, header access, encoding and the brief form; see SipMessage.h.
#include "resip/SipMessage.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "resip/DataStream.h"
#include "resip/Logger.h"
#include "resip/ParseText.h"

namespace resip
{

namespace
{
// Far more than any phone or PBX sends; a message beyond it is rejected rather than stored.
const std::size_t kMaxHeaderLines = 256;
// The trailing blank matters: a start line is treated as a status line only when it begins with
// this prefix, and anything else goes to the request-line parser.
const Data kStatusLinePrefix("SIP/2.0 ");

// 64-bit FNV-1a over the fields, each followed by a separator that cannot occur inside them.
class FieldHash
{
 public:
   // Each byte of the field is hashed and then a zero byte, so the fields "ab","c" and "a","bc"
   // feed different byte sequences.
   FieldHash& operator<<(const Data& field)
   {
      for (const char byte : field)
      {
         add(static_cast<unsigned char>(byte));
      }
      add(0);
      return *this;
   }
   // Numbers are hashed as their decimal text.
   FieldHash& operator<<(std::uint64_t number) { return *this << Data(static_cast<unsigned long long>(number)); }
   Data hex() const
   {
      static const char kDigits[] = "0123456789abcdef";
      Data text;
      // Sixteen nibbles are taken, most significant first, so the result has a fixed width: a
      // state of 0x1f gives fourteen zeros followed by "1f".
      for (int shift = 60; shift >= 0; shift -= 4)
      {
         text += kDigits[(mState >> shift) & 0x0f];
      }
      return text;
   }

 private:
   void add(unsigned char byte)
   {
      // Each byte is xored in before the multiply, and the product wraps modulo 2^64 because
      // mState is unsigned 64-bit.
      mState ^= byte;
      mState *= 0x100000001b3ULL;
   }
   std::uint64_t mState = 0xcbf29ce484222325ULL;
};
}  // namespace

SipMessage::SipMessage() = default;

SipMessage::SipMessage(const SipMessage& other) : TransactionMessage(other) { copyFrom(other); }

SipMessage& SipMessage::operator=(const SipMessage& other)
{
   // The guard is needed because copyFrom clears mHeaders before walking the source's headers,
   // which would empty a message assigned to itself.
   if (this != &other)
   {
      copyFrom(other);
   }
   return *this;
}

SipMessage::~SipMessage() = default;

// Spans are offsets into mWire, not pointers, so copying mWire keeps every copied span valid.
// Parsed headers, contents and the force target are cloned, so the copy shares none of them with
// the source.
void SipMessage::copyFrom(const SipMessage& other)
{
   mIsExternal = other.mIsExternal;
   mWire = other.mWire;
   mStartLineRaw = other.mStartLineRaw;
   mStartLineTouched = other.mStartLineTouched;
   mRequestLine.reset(other.mRequestLine ? new RequestLine(*other.mRequestLine) : nullptr);
   mStatusLine.reset(other.mStatusLine ? new StatusLine(*other.mStatusLine) : nullptr);
   mHeaders.clear();
   mHeaders.reserve(other.mHeaders.size());
   for (const HeaderField& field : other.mHeaders)
   {
      HeaderField copy;
      copy.name = field.name;
      copy.type = field.type;
      copy.lines = field.lines;
      copy.parsed = field.parsed ? field.parsed->clone() : nullptr;
      copy.touched = field.touched;
      mHeaders.push_back(std::move(copy));
   }
   mBody = other.mBody;
   mContents.reset(other.mContents ? other.mContents->clone() : nullptr);
   mForceTarget.reset(other.mForceTarget ? new Uri(*other.mForceTarget) : nullptr);
   mSource = other.mSource;
   mDestination = other.mDestination;
   mTransactionId.clear();
}

// Returns a message the caller owns, or null when the bytes do not parse; in that case the parse
// error is logged at Info level instead of being thrown.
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
   // The message keeps its own copy of the bytes, and every Span below, including the start line
   // and the body, is an offset into it.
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
      // A trailing CR is dropped, so "To: x\r\n" and "To: x\n" both give a five-byte span. A last
      // line without LF runs to the end of the buffer.
      const Data::size_type contentEnd = (end > position && bytes[end - 1] == '\r') ? end - 1 : end;
      const Span line{position, contentEnd - position};
      position = next;

      if (std::memchr(bytes + line.offset, '\0', line.length))
      {
         throw ParseException("NUL byte in message head", __FILE__, __LINE__);
      }
      // Every line counts here: keep-alive blanks, the start line, folded lines and the blank line
      // that ends the head. The 257th line throws.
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
         // The raw span is kept so that encode can write the start line byte for byte until a
         // caller asks for it mutably.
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
         // The blank line ends the head, and position already points past it, at the first byte of
         // the body.
         break;
      }
      // A line that starts with white space continues the previous header line. That line's span
      // is stretched over the fold, so it now contains the line break between them, which
      // lineValue detects and unfolds.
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
      // The name is trimmed, so "Via : x" yields "Via"; a line without a colon reaches this test
      // with an empty name.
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
   // Without Content-Length the body is everything after the blank line. If the head never ended,
   // position equals size and the body is empty.
   Data::size_type bodySize = size - position;
   takeContentLength(size - position, bodySize);
   mBody = mWire.substr(position, bodySize);
}

std::pair<std::size_t, std::size_t> SipMessage::addHeaderLine(const Span& line, const Data& name)
{
   // Lines of a known type join the first field of that type, so two Via lines share one field,
   // while unknown headers get one field per line even when their names are equal. The returned
   // field and line indices let a following continuation line find the span to stretch.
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
   // The value starts just past the first colon; a line without a colon is taken whole.
   const Data::size_type first = colon ? static_cast<const char*>(colon) - mWire.data() + 1 : line.offset;
   const Data::size_type last = line.offset + line.length;
   // Only a folded span contains a line break, so the common unfolded case is trimmed straight out
   // of mWire with no unfolded copy.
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
   // Only the first Content-Length field is examined, but addHeaderLine gathers every
   // Content-Length line into it. All of its lines must agree: 5 and 5 pass, while 5 and 6 throw.
   // With no such header, bodySize keeps the caller's value.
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
      // A length of 4 with 10 bytes available keeps the first 4 as the body and ignores the rest;
      // a length above what is available throws.
      if (length > available)
      {
         throw ParseException(Data("Content-Length ") + Data(length) + " is larger than the body (" +
                                 Data(static_cast<unsigned long>(available)) + " bytes)",
                              __FILE__, __LINE__);
      }
      bodySize = length;
      // The header is erased only after every check has passed; encode later writes a fresh one
      // from the real body size.
      mHeaders.erase(it);
      return;
   }
}

const SipMessage::HeaderField* SipMessage::findField(Headers::Type kind) const
{
   for (const HeaderField& field : mHeaders)
   {
      if (field.type == kind)
      {
         return &field;
      }
   }
   return nullptr;
}

// When no field of the type exists, one is appended under the type's standard name. The returned
// reference points into the vector and stays valid only until mHeaders next grows.
SipMessage::HeaderField& SipMessage::ensureField(Headers::Type kind)
{
   for (HeaderField& field : mHeaders)
   {
      if (field.type == kind)
      {
         return field;
      }
   }
   HeaderField field;
   field.name = Headers::getHeaderName(kind);
   field.type = kind;
   mHeaders.push_back(std::move(field));
   return mHeaders.back();
}

void SipMessage::removeField(Headers::Type kind)
{
   for (auto it = mHeaders.begin(); it != mHeaders.end();)
   {
      it = it->type == kind ? mHeaders.erase(it) : it + 1;
   }
}

std::vector<Data> SipMessage::valueTexts(const HeaderField& field) const
{
   // A type that is not comma-separated yields only its first line's value, or nothing when it has
   // no lines; later lines are ignored.
   if (!Headers::isCommaSeparated(field.type))
   {
      return field.lines.empty() ? std::vector<Data>() : std::vector<Data>(1, lineValue(field.lines.front()));
   }
   std::vector<Data> texts;
   // Each line is split at commas outside quotes and empty pieces are dropped, so lines "a, b" and
   // "c" give three texts and "a,,b" gives two.
   for (const Span& line : field.lines)
   {
      for (const Data& piece : ParseText::splitOutsideQuotes(lineValue(line), ','))
      {
         if (!piece.empty())
         {
            texts.push_back(piece);
         }
      }
   }
   return texts;
}

void SipMessage::throwMalformed(const HeaderField& field, const ParseException& exception)
{
   throw ParseException(Data("Malformed ") + field.name + " header: " + exception.getMessage(), __FILE__,
                        __LINE__);
}

void SipMessage::throwMissingHeader(Headers::Type kind)
{
   throw Exception(Data("Missing header ") + Headers::getHeaderName(kind), __FILE__, __LINE__);
}

// Throws on a response and creates an empty request line when none exists. Marking the start line
// touched makes encode write the parsed line instead of the original bytes, since the caller may
// change it.
RequestLine& SipMessage::header(const RequestLineType&)
{
   if (mStatusLine)
   {
      throw Exception("Request line of a response", __FILE__, __LINE__);
   }
   if (!mRequestLine)
   {
      mRequestLine.reset(new RequestLine);
   }
   mStartLineTouched = true;
   return *mRequestLine;
}

const RequestLine& SipMessage::header(const RequestLineType&) const
{
   if (!mRequestLine)
   {
      throw Exception("Missing request line (not a request)", __FILE__, __LINE__);
   }
   return *mRequestLine;
}

StatusLine& SipMessage::header(const StatusLineType&)
{
   if (mRequestLine)
   {
      throw Exception("Status line of a request", __FILE__, __LINE__);
   }
   if (!mStatusLine)
   {
      mStatusLine.reset(new StatusLine);
   }
   mStartLineTouched = true;
   return *mStatusLine;
}

const StatusLine& SipMessage::header(const StatusLineType&) const
{
   if (!mStatusLine)
   {
      throw Exception("Missing status line (not a response)", __FILE__, __LINE__);
   }
   return *mStatusLine;
}

// A response taken from the wire, or a request built locally, is on the client side; the other two
// cases are on the server side.
bool SipMessage::isClientTransaction() const
{
   return (mIsExternal && isResponse()) || (!mIsExternal && isRequest());
}

// A branch with the magic cookie and a non-empty id is used as the transaction id directly.
// Otherwise the id is hashed from other headers and cached in mTransactionId, and the returned
// reference points at that cache, which the next such call overwrites.
const Data& SipMessage::getTransactionId() const
{
   const ParserContainer<Via>& vias = header(h_Vias);
   if (vias.empty())
   {
      throw Exception("No Via in message", __FILE__, __LINE__);
   }
   const Via& top = vias.front();
   if (top.exists(p_branch) && top.param(p_branch).hasMagicCookie() &&
       !top.param(p_branch).getTransactionId().empty())
   {
      return top.param(p_branch).getTransactionId();
   }
   mTransactionId = compute2543TransactionId();
   return mTransactionId;
}

// RFC 2543 peers send no usable branch; requests and their responses then match on the top Via's
// sent-by, the From tag, Call-ID and CSeq (ACK and CANCEL belong to their INVITE's transaction).
Data SipMessage::compute2543TransactionId() const
{
   const Via& top = header(h_Vias).front();
   const NameAddr& from = header(h_From);
   const CSeqCategory& cseq = header(h_CSeq);
   // ACK and CANCEL are hashed with INVITE in place of their own method, so an ACK with CSeq 1
   // gets the same id as the INVITE with CSeq 1 when the other fields match.
   const bool belongsToInvite = cseq.method() == ACK || cseq.method() == CANCEL;
   FieldHash hash;
   // Host and transport are lowercased so that case differences in the Via do not split a
   // transaction; a branch without the cookie is still hashed in.
   hash << ParseText::lowercased(top.sentHost()) << static_cast<std::uint64_t>(top.sentPort())
        << ParseText::lowercased(top.transport())
        << (top.exists(p_branch) ? top.param(p_branch).getTransactionId() : Data())
        << (from.exists(p_tag) ? from.param(p_tag) : Data()) << header(h_CallId).value()
        << static_cast<std::uint64_t>(cseq.sequence()) << (belongsToInvite ? getMethodName(INVITE) : cseq.methodName());
   return hash.hex();
}

MethodTypes SipMessage::method() const
{
   // A response carries no method in its start line, so the CSeq method stands in for it.
   return isRequest() ? mRequestLine->getMethod() : header(h_CSeq).method();
}

const Data& SipMessage::methodStr() const
{
   return isRequest() ? mRequestLine->methodName() : header(h_CSeq).methodName();
}

void SipMessage::setForceTarget(const Uri& target) { mForceTarget.reset(new Uri(target)); }

void SipMessage::clearForceTarget() { mForceTarget.reset(); }

const Uri& SipMessage::getForceTarget() const
{
   if (!mForceTarget)
   {
      throw Exception("No force target set", __FILE__, __LINE__);
   }
   return *mForceTarget;
}

// Built on the first call from the raw body and cached in mContents. An empty body gives null, and
// a missing Content-Type is treated as application/octet-stream.
Contents* SipMessage::getContents() const
{
   if (mContents)
   {
      return mContents.get();
   }
   if (mBody.empty())
   {
      return nullptr;
   }
   const Mime type = exists(h_ContentType) ? header(h_ContentType) : Mime("application", "octet-stream");
   mContents = Contents::create(type, mBody);
   return mContents.get();
}

void SipMessage::setContents(const Contents* contents)
{
   setContents(std::unique_ptr<Contents>(contents ? contents->clone() : nullptr));
}

void SipMessage::setContents(std::unique_ptr<Contents> contents)
{
   // The raw body is cleared so that getBodyData reads from the contents. Content-Type follows the
   // new contents, or is removed when they are null.
   mBody.clear();
   mContents = std::move(contents);
   if (mContents)
   {
      header(h_ContentType) = mContents->getType();
   }
   else
   {
      remove(h_ContentType);
   }
}

Data SipMessage::getBodyData() const { return mContents ? mContents->getBodyData() : mBody; }

EncodeStream& SipMessage::encode(EncodeStream& stream) const
{
   if (!mStartLineTouched)
   {
      writeSpan(stream, mStartLineRaw);
   }
   else if (mRequestLine)
   {
      mRequestLine->encode(stream);
   }
   else if (mStatusLine)
   {
      mStatusLine->encode(stream);
   }
   stream << "\r\n";
   for (const HeaderField& field : mHeaders)
   {
      // A header is re-encoded from its parsed form only when it is both touched and parsed;
      // otherwise its original lines are written, folded ones with their inner line breaks intact.
      if (field.touched && field.parsed)
      {
         field.parsed->encode(field.name, stream);
         continue;
      }
      for (const Span& line : field.lines)
      {
         writeSpan(stream, line);
         stream << "\r\n";
      }
   }
   const Data body = getBodyData();
   // Content-Length is always written last from the actual body, so a 5-byte body gives
   // "Content-Length: 5" followed by the blank line and then the body.
   stream << "Content-Length: " << body.size() << "\r\n\r\n" << body;
   return stream;
}

// One log line with the method and AOR or the status code, then the transaction id, CSeq, first
// contact's AOR, CSeq number and origin, for example "SipResp: 180 tid=... cseq=... / 1
// from(wire)".
EncodeStream& SipMessage::encodeBrief(EncodeStream& stream) const
{
   if (isRequest())
   {
      stream << "SipReq:  " << mRequestLine->methodName() << ' ' << mRequestLine->uri().getAor();
   }
   else if (isResponse())
   {
      stream << "SipResp: " << mStatusLine->responseCode();
   }
   else
   {
      stream << "SipMsg: ";
   }
   // A log line must never fail because of a broken header: each part stands on its own.
   try
   {
      // An empty Via list prints NO-VIAS, and a Via that cannot be read or hashed prints BAD-VIA.
      if (header(h_Vias).empty())
      {
         stream << " NO-VIAS ";
      }
      else
      {
         stream << " tid=" << getTransactionId();
      }
   }
   catch (const BaseException&)
   {
      stream << " tid=BAD-VIA";
   }
   stream << " cseq=";
   try
   {
      stream << header(h_CSeq);
   }
   catch (const BaseException&)
   {
      stream << "BAD-CSEQ";
   }
   try
   {
      const ParserContainer<NameAddr>& contacts = header(h_Contacts);
      if (!contacts.empty())
      {
         stream << " contact=" << contacts.front().uri().getAor();
      }
   }
   catch (const BaseException&)
   {
      stream << " bad-contact";
   }
   stream << " / ";
   try
   {
      stream << header(h_CSeq).sequence();
   }
   catch (const BaseException&)
   {
      stream << '?';
   }
   return stream << (mIsExternal ? " from(wire)" : " from(tu)");
}

}  // namespace resip
