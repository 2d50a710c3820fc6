// SIP messages: header access, contents, transaction ids, encoding and the brief form; see
// SipMessage.h. Reading from bytes is in SipMessageRead.cpp.
#include "resip/sip/SipMessage.h"

#include <algorithm>
#include <cstdint>

#include "resip/rutil/DataStream.h"
#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// 64-bit FNV-1a over the fields, each followed by a separator that cannot occur inside them.
class FieldHash
{
 public:
   // Feeds each byte and then a 0 byte, so the fields ("ab","c") and ("a","bc") hash differently.
   FieldHash& operator<<(const Data& field)
   {
      for (const char byte : field)
      {
         add(static_cast<unsigned char>(byte));
      }
      add(0);
      return *this;
   }
   // A number is hashed as its decimal text; port 5060 feeds "5060" and then the separator.
   FieldHash& operator<<(std::uint64_t number) { return *this << Data(static_cast<unsigned long long>(number)); }
   // Always 16 lowercase hex digits, most significant nibble first, with leading zeros kept.
   Data hex() const
   {
      static const char kDigits[] = "0123456789abcdef";
      Data text;
      for (int shift = 60; shift >= 0; shift -= 4)
      {
         text += kDigits[(mState >> shift) & 0x0f];
      }
      return text;
   }

 private:
   // One FNV-1a step: XOR the byte in, then multiply by the 64-bit FNV prime, wrapping modulo
   // 2^64.
   void add(unsigned char byte)
   {
      mState ^= byte;
      mState *= 0x100000001b3ULL;
   }
   std::uint64_t mState = 0xcbf29ce484222325ULL;
};
}  // namespace

// parseValues calls this after reading each value, so a "*" in a Route makes the whole header read
// as malformed, naming that header.
void checkValueFor(Headers::Type kind, const NameAddr& value)
{
   if (value.isAllContacts() && kind != Headers::Contact)
   {
      throw ParseException(Data("'*' where only a Contact may stand: ") + Headers::getHeaderName(kind), __FILE__,
                           __LINE__);
   }
}

SipMessage::SipMessage() = default;

SipMessage::SipMessage(const SipMessage& other) : TransactionMessage(other) { copyFrom(other); }

SipMessage& SipMessage::operator=(const SipMessage& other)
{
   if (this != &other)
   {
      copyFrom(other);
   }
   return *this;
}

SipMessage::~SipMessage() = default;

// Each message must own its parsed values, so they are cloned rather than shared. The header spans
// stay valid because they are offsets into mWire, which is copied as well.
void SipMessage::copyFrom(const SipMessage& other)
{
   mIsExternal = other.mIsExternal;
   mWire = other.mWire;
   mStartLineRaw = other.mStartLineRaw;
   mStartLineTouched = other.mStartLineTouched;
   mRequestLine = other.mRequestLine;
   mStatusLine = other.mStatusLine;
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
   mBody = other.mBody;  // a place in mWire, which was copied too
   mContents.reset(other.mContents ? other.mContents->clone() : nullptr);
   mForceTarget.reset(other.mForceTarget ? new Uri(*other.mForceTarget) : nullptr);
   mSource = other.mSource;
   mDestination = other.mDestination;
   // The id is only a cache of a computed value; the next getTransactionId call fills it again for
   // this copy.
   mTransactionId.clear();
   mInvalidResponseCode = other.mInvalidResponseCode;
   mInvalidReason = other.mInvalidReason;
}

// Gives the first field of the kind, by linear search; reading a header sees only this field.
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

// A header added here goes at the end, so it is written after every received header. The returned
// reference is invalidated by the next push into mHeaders.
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

void SipMessage::copyFieldAsIs(const SipMessage& other, Headers::Type kind)
{
   // Any existing field of the kind is dropped first, so the result is exactly the other message's
   // header, or none.
   removeField(kind);
   const HeaderField* source = other.findField(kind);
   if (!source)
   {
      return;
   }
   HeaderField copy;
   copy.type = kind;
   copy.touched = source->touched;
   copy.parsed = source->parsed ? source->parsed->clone() : nullptr;
   // The lines as received go to the end of this message's own bytes; the name is found in the first.
   const auto append = [this, &other](const Span& span) {
      // The new offset is this message's wire size before the append. Spans are offsets rather
      // than pointers, so a reallocation during the append leaves every earlier span valid.
      const Span moved{mWire.size(), span.length};
      mWire.append(other.mWire.data() + span.offset, span.length);
      return moved;
   };
   // A header that takes one value is its first line, the one reading sees: a repeat would make
   // the copy a header that carries two.
   const std::size_t lines =
      Headers::isCommaSeparated(kind) ? source->lines.size() : std::min<std::size_t>(source->lines.size(), 1);
   for (std::size_t index = 0; index < lines; ++index)
   {
      copy.lines.push_back(append(source->lines[index]));
   }
   // The name is relocated only when it lies inside the first line. For example, a line at offset
   // 100 with its name at 100 and length 4 gives a name at the copied line's offset. Otherwise the
   // name stays empty and nameOf uses the canonical name.
   const bool nameInFirstLine = !source->lines.empty() && source->name.offset >= source->lines[0].offset &&
                                source->name.offset + source->name.length <= source->lines[0].offset + source->lines[0].length;
   if (source->name.length != 0 && nameInFirstLine)
   {
      copy.name = {copy.lines[0].offset + (source->name.offset - source->lines[0].offset), source->name.length};
   }
   mHeaders.push_back(std::move(copy));
}

// A received name keeps its spelling, such as a compact or oddly cased form. A header added here
// is named by its type.
std::string_view SipMessage::nameOf(const HeaderField& field) const
{
   if (field.name.length == 0)
   {
      return ParseText::view(Headers::getHeaderName(field.type));
   }
   return ParseText::view(mWire, field.name.offset, field.name.offset + field.name.length);
}

void SipMessage::throwMalformed(const HeaderField& field, const ParseException& exception) const
{
   throw ParseException(Data("Malformed ") + ParseText::copy(nameOf(field)) + " header: " + exception.getMessage(),
                        __FILE__, __LINE__);
}

void SipMessage::throwMissingHeader(Headers::Type kind)
{
   throw Exception(Data("Missing header ") + Headers::getHeaderName(kind), __FILE__, __LINE__);
}

RequestLine& SipMessage::header(const RequestLineType&)
{
   if (mStatusLine)
   {
      throw Exception("Request line of a response", __FILE__, __LINE__);
   }
   if (!mRequestLine)
   {
      mRequestLine.emplace();
   }
   // Marks the start line so that encode writes it from the parsed line instead of the received
   // bytes, even if the caller only reads through this reference.
   mStartLineTouched = true;
   return *mRequestLine;
}

// The const accessors throw instead of creating a line.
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
      mStatusLine.emplace();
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

// A received 200 is true, while a received INVITE is false.
bool SipMessage::isClientTransaction() const
{
   return (mIsExternal && isResponse()) || (!mIsExternal && isRequest());
}

const Data& SipMessage::getTransactionId() const
{
   const ParserContainer<Via>& vias = header(h_Vias);
   if (vias.empty())
   {
      throw Exception("No Via in message", __FILE__, __LINE__);
   }
   const Via& top = vias.front();
   // The branch id is used only when it has the magic cookie and is non-empty; otherwise the
   // computed id is used.
   if (top.exists(p_branch) && top.param(p_branch).hasMagicCookie() &&
       !top.param(p_branch).getTransactionId().empty())
   {
      return top.param(p_branch).getTransactionId();
   }
   // The cache is overwritten on each call, so a reference from an earlier call then reflects the
   // newest computation.
   mTransactionId = compute2543TransactionId();
   return mTransactionId;
}

// RFC 2543 peers send no usable branch; requests and their responses then match on the top Via's
// sent-by, the From tag, Call-ID and CSeq (ACK and CANCEL belong to their INVITE's transaction).
Data SipMessage::compute2543TransactionId() const
{
   // front() relies on getTransactionId having checked for a Via. A missing From, CSeq or Call-ID
   // throws from the const header accessors.
   const Via& top = header(h_Vias).front();
   const NameAddr& from = header(h_From);
   const CSeqCategory& cseq = header(h_CSeq);
   const bool belongsToInvite = cseq.method() == ACK || cseq.method() == CANCEL;
   FieldHash hash;
   // Host and transport are lowercased, so a difference in case alone does not split one
   // transaction into two.
   hash << ParseText::lowercased(top.sentHost()) << static_cast<std::uint64_t>(top.sentPort())
        << ParseText::lowercased(top.transport())
        << (top.exists(p_branch) ? top.param(p_branch).getTransactionId() : Data())
        << (from.exists(p_tag) ? from.param(p_tag) : Data()) << header(h_CallId).value()
        << static_cast<std::uint64_t>(cseq.sequence()) << (belongsToInvite ? getMethodName(INVITE) : cseq.methodName());
   return hash.hex();
}

MethodTypes SipMessage::method() const
{
   // A response takes the method from CSeq, so a response without a CSeq throws.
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

Contents* SipMessage::getContents() const
{
   if (mContents)
   {
      return mContents.get();
   }
   if (mBody.length == 0)
   {
      return nullptr;
   }
   static const Mime kOctets("application", "octet-stream");
   // The body is read once and cached in mContents; after that, encode and getBodyData use the
   // contents instead of the received bytes. A body without a Content-Type is read as
   // application/octet-stream.
   mContents = Contents::create(exists(h_ContentType) ? header(h_ContentType) : kOctets,
                                mWire.substr(mBody.offset, mBody.length));
   return mContents.get();
}

void SipMessage::setContents(const Contents* contents)
{
   setContents(std::unique_ptr<Contents>(contents ? contents->clone() : nullptr));
}

void SipMessage::setContents(std::unique_ptr<Contents> contents)
{
   // Emptying mBody means the old received body is never written again, even when the contents are
   // null.
   mBody = Span{0, 0};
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

Data SipMessage::getBodyData() const
{
   return mContents ? mContents->getBodyData() : mWire.substr(mBody.offset, mBody.length);
}

EncodeStream& SipMessage::encode(EncodeStream& stream) const
{
   // An untouched start line is written byte for byte as received, while a touched one is
   // re-encoded from the parsed line.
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
      // A header that was parsed only through const access still goes out as its received lines.
      // Only a header reached through a mutable accessor is re-encoded.
      if (field.touched && field.parsed)
      {
         field.parsed->encode(nameOf(field), stream);
         continue;
      }
      for (std::size_t index = 0; index < field.lines.size(); ++index)
      {
         writeSpan(stream, field.lines[index]);
         stream << "\r\n";
      }
   }
   if (mContents)
   {
      const Data body = mContents->getBodyData();
      // Content-Length comes from the encoded body, so it always matches the bytes that follow.
      return stream << "Content-Length: " << body.size() << "\r\n\r\n" << body;
   }
   stream << "Content-Length: " << mBody.length << "\r\n\r\n";
   writeSpan(stream, mBody);
   return stream;
}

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
      // Each try stands alone, so one broken header writes only its own marker. For example, a bad
      // Via gives "tid=BAD-VIA", while the CSeq and Contact parts are still written.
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
   // The ending marks where the message came from: a transport (" from(wire)") or this process ("
   // from(tu)").
   return stream << (mIsExternal ? " from(wire)" : " from(tu)");
}

}  // namespace resip
