// A SIP request or response.
//
// `make` reads one message from bytes: the start line at once, each header only when it is first
// read through header(h_...). A header that was never reached through a mutable header() call is
// written back exactly as received; a reached one is written from its parsed values, one line per
// value. Unknown headers keep their place and text. encode() always ends the headers with
// "Content-Length:" and the real size of the body. A request line read with extra blanks is
// written in its canonical form.
//
// Reading a single-valued header that is absent from a const message throws SipMessage::Exception;
// a header that does not parse throws ParseException. Both are BaseExceptions.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "resip/rutil/ParseText.h"
#include "resip/sip/Contents.h"
#include "resip/sip/Headers.h"
#include "resip/sip/Message.h"
#include "resip/sip/StartLine.h"
#include "resip/sip/Tuple.h"

namespace resip
{

// Reads one header value from the bytes [first, last) of `text` onto the end of `values`.
template <class C>
void readValue(ParserContainer<C>& values, const Data& text, Data::size_type first, Data::size_type last)
{
   values.emplace_back().parse(text, first, last);
}

// A Via read from text needs no fresh branch first.
template <>
inline void readValue<Via>(ParserContainer<Via>& values, const Data& text, Data::size_type first,
                           Data::size_type last)
{
   values.emplace_back(text, first, last);
}

// What a value may not be in a header of this kind, though its category reads it: only a Contact
// may be "*" (RFC 3261 §20.10); a Route of "*" would be a route to nowhere.
template <class C>
void checkValueFor(Headers::Type, const C&)
{
}
void checkValueFor(Headers::Type kind, const NameAddr& value);

class SipMessage : public TransactionMessage
{
 public:
   RESIP_EXCEPTION(Exception, "SipMessage::Exception");

   SipMessage();
   SipMessage(const SipMessage& other);
   SipMessage& operator=(const SipMessage& other);
   ~SipMessage() override;

   // A new message read from `buffer`, or null when the bytes are not a SIP message or the message
   // is invalid (see isInvalid). The caller owns it.
   static SipMessage* make(const Data& buffer, bool isExternal = false);
   // As make, but an invalid message whose head could be read comes back too, so a transport can
   // answer it; null only when the bytes cannot be read as a message at all.
   static std::unique_ptr<SipMessage> makeKeepingInvalid(const Data& buffer, bool isExternal);

   // A message that was read but breaks a rule that would make it lose data or be misread: a SIP
   // version other than 2.0, a Content-Length that is not a number or exceeds the body, or a
   // single-value header given more than once. getReason() says which; invalidResponseCode() is
   // the status that answers such a request (505 for the version, 400 otherwise).
   bool isInvalid() const { return mInvalidResponseCode != 0; }
   const Data& getReason() const { return mInvalidReason; }
   int invalidResponseCode() const { return mInvalidResponseCode; }

   SipMessage* clone() const override { return new SipMessage(*this); }
   EncodeStream& encode(EncodeStream& stream) const override;
   // "SipReq:  INVITE 200@10.0.0.5 tid=... cseq=1 INVITE contact=... / 1 from(wire)"; never throws.
   EncodeStream& encodeBrief(EncodeStream& stream) const override;

   bool isRequest() const { return mRequestLine.has_value(); }
   bool isResponse() const { return mStatusLine.has_value(); }
   // Received from a transport (as opposed to built by this process).
   bool isExternal() const { return mIsExternal; }
   void setFromExternal(bool isExternal) { mIsExternal = isExternal; }
   // A request built here or a response received: the client side of a transaction.
   bool isClientTransaction() const override;
   // The top Via branch's id when it carries the RFC 3261 cookie, otherwise one computed from the
   // fields RFC 2543 matches on. Throws SipMessage::Exception when there is no Via.
   const Data& getTransactionId() const override;

   // A request's method, or a response's CSeq method.
   MethodTypes method() const;
   const Data& methodStr() const;

   const Tuple& getSource() const { return mSource; }
   void setSource(const Tuple& source) { mSource = source; }
   const Tuple& getDestination() const { return mDestination; }
   void setDestination(const Tuple& destination) { mDestination = destination; }

   // Where the stack sends a request, whatever its Request-URI and Route say.
   void setForceTarget(const Uri& target);
   void clearForceTarget();
   const Uri& getForceTarget() const;
   bool hasForceTarget() const { return mForceTarget != nullptr; }

   // The body as contents, or null without a body. An application/sdp body is an SdpContents;
   // one that does not parse throws ParseException.
   Contents* getContents() const;
   // Replaces the body (a copy is kept) and sets Content-Type to its type; null removes the body.
   void setContents(const Contents* contents);
   void setContents(std::unique_ptr<Contents> contents);
   // The body's bytes as they go on the wire.
   Data getBodyData() const;

   // The mutable start-line accessors make a new message a request or a response; asking a
   // response for its request line (or a request for its status line) throws.
   RequestLine& header(const RequestLineType&);
   const RequestLine& header(const RequestLineType&) const;
   StatusLine& header(const StatusLineType&);
   const StatusLine& header(const StatusLineType&) const;

   template <class C, Headers::Type K>
   C& header(const SingleHeader<C, K>&)
   {
      ParserContainer<C>& values = mutableValues<C>(K);
      if (values.empty())
      {
         values.push_back(C());
      }
      return values.front();
   }

   template <class C, Headers::Type K>
   const C& header(const SingleHeader<C, K>&) const
   {
      const ParserContainer<C>* values = constValues<C>(K);
      if (!values || values->empty())
      {
         throwMissingHeader(K);
      }
      return values->front();
   }

   template <class C, Headers::Type K>
   ParserContainer<C>& header(const MultiHeader<C, K>&)
   {
      return mutableValues<C>(K);
   }

   // An absent list header reads as an empty list.
   template <class C, Headers::Type K>
   const ParserContainer<C>& header(const MultiHeader<C, K>&) const
   {
      static const ParserContainer<C> kNone;
      const ParserContainer<C>* values = constValues<C>(K);
      return values ? *values : kNone;
   }

   template <class H>
   bool exists(const H&) const
   {
      return findField(H::kind) != nullptr;
   }
   bool exists(const RequestLineType&) const { return isRequest(); }
   bool exists(const StatusLineType&) const { return isResponse(); }

   template <class C, Headers::Type K>
   bool empty(const MultiHeader<C, K>& tag) const
   {
      return header(tag).empty();
   }

   template <class H>
   void remove(const H&)
   {
      removeField(H::kind);
   }

   // This message's header of that kind becomes exactly `other`'s (none when `other` has none), also
   // when its values do not read: as `other` received it, or as `other` would write it. Of a header
   // that takes one value, only the first line is copied.
   template <class H>
   void copyAsIs(const SipMessage& other, const H&)
   {
      copyFieldAsIs(other, H::kind);
   }

 private:
   // A stretch of mWire, the message's bytes as received (unless said otherwise).
   struct Span
   {
      std::size_t offset;
      std::size_t length;
   };

   // The lines of one header: nearly always one, which is kept without an allocation of its own.
   class SpanList
   {
    public:
      void push_back(const Span& span)
      {
         if (mCount++ == 0)
         {
            mFirst = span;
            return;
         }
         mMore.push_back(span);
      }
      std::size_t size() const { return mCount; }
      bool empty() const { return mCount == 0; }
      Span& operator[](std::size_t index) { return index == 0 ? mFirst : mMore[index - 1]; }
      const Span& operator[](std::size_t index) const { return index == 0 ? mFirst : mMore[index - 1]; }

    private:
      std::size_t mCount = 0;
      Span mFirst{0, 0};
      std::vector<Span> mMore;
   };

   struct HeaderField
   {
      Span name{0, 0};             // as first written; empty for a header added here, named by its type
      Headers::Type type = Headers::UNKNOWN;
      bool touched = false;        // reached through a mutable header(): written from `parsed`
      SpanList lines;              // each whole line as received, folds included
      mutable std::unique_ptr<ParserContainerBase> parsed;
   };

   template <class C>
   ParserContainer<C>& mutableValues(Headers::Type kind)
   {
      HeaderField& field = ensureField(kind);
      if (!field.parsed)
      {
         field.parsed = parseValues<C>(field);
      }
      field.touched = true;
      return static_cast<ParserContainer<C>&>(*field.parsed);
   }

   template <class C>
   const ParserContainer<C>* constValues(Headers::Type kind) const
   {
      const HeaderField* field = findField(kind);
      if (!field)
      {
         return nullptr;
      }
      if (!field->parsed)
      {
         field->parsed = parseValues<C>(*field);
      }
      return static_cast<const ParserContainer<C>*>(field->parsed.get());
   }

   template <class C>
   std::unique_ptr<ParserContainerBase> parseValues(const HeaderField& field) const
   {
      std::unique_ptr<ParserContainer<C>> values(new ParserContainer<C>);
      forEachValueText(field, [this, &field, &values](const Data& text, Data::size_type first, Data::size_type last) {
         try
         {
            readValue(*values, text, first, last);
            checkValueFor(field.type, values->back());
         }
         catch (const ParseException& exception)
         {
            throwMalformed(field, exception);
         }
      });
      return std::unique_ptr<ParserContainerBase>(values.release());
   }

   // Calls `use(text, first, last)` with the place of each value of the field, in order: the whole
   // (trimmed) line of a single-value header, each non-empty comma-separated piece of a list
   // header's lines. A value is read in place from the message's bytes; only a folded line is
   // copied, to be unfolded.
   template <class Use>
   void forEachValueText(const HeaderField& field, Use use) const
   {
      const std::size_t lines = Headers::isCommaSeparated(field.type) ? field.lines.size()
                                                                       : (field.lines.empty() ? 0 : 1);
      for (std::size_t index = 0; index < lines; ++index)
      {
         Data unfolded;
         Span value{0, 0};
         const Data& text = lineValue(field.lines[index], unfolded, value);
         const Data::size_type end = value.offset + value.length;
         if (!Headers::isCommaSeparated(field.type))
         {
            use(text, value.offset, end);
            continue;
         }
         if (!std::memchr(text.data() + value.offset, ',', value.length))
         {
            if (value.length != 0)
            {
               use(text, value.offset, end);
            }
            continue;
         }
         const std::string_view values = ParseText::view(text, value.offset, end);
         for (const std::string_view piece : ParseText::splitOutsideQuotes(values, ','))
         {
            if (!piece.empty())
            {
               const Data::size_type first = static_cast<Data::size_type>(piece.data() - text.data());
               use(text, first, first + piece.size());
            }
         }
      }
   }
   // The value of one header line (after the colon, trimmed): its place in the returned text, which is
   // the message's bytes, or `unfolded` holding a folded line's value made one line.
   const Data& lineValue(const Span& line, Data& unfolded, Span& value) const;
   std::string_view nameOf(const HeaderField& field) const;
   [[noreturn]] void throwMalformed(const HeaderField& field, const ParseException& exception) const;
   [[noreturn]] static void throwMissingHeader(Headers::Type kind);

   void parseWire(const Data& buffer);
   void parseStartLine(const Span& line);
   // Files the line under its header; gives the field and line index it went to.
   std::pair<std::size_t, std::size_t> addHeaderLine(const Span& line, const Span& name);
   // The lines encode() writes for the header of this line: one per value.
   std::size_t writtenLines(const Span& line, Headers::Type type) const;
   void takeContentLength(Data::size_type available, Data::size_type& bodySize);
   // Records the first rule the message breaks; reading goes on, so the head stays readable.
   void markInvalid(int responseCode, const Data& reason);
   void writeSpan(EncodeStream& stream, const Span& span) const;
   const HeaderField* findField(Headers::Type kind) const;
   HeaderField& ensureField(Headers::Type kind);
   void removeField(Headers::Type kind);
   void copyFieldAsIs(const SipMessage& other, Headers::Type kind);
   void copyFrom(const SipMessage& other);
   Data compute2543TransactionId() const;

   bool mIsExternal = false;
   Data mWire;
   Span mStartLineRaw{0, 0};
   bool mStartLineTouched = false;
   std::optional<RequestLine> mRequestLine;
   std::optional<StatusLine> mStatusLine;
   std::vector<HeaderField> mHeaders;
   Span mBody{0, 0};  // the body as received; empty once contents are set
   mutable std::unique_ptr<Contents> mContents;
   std::unique_ptr<Uri> mForceTarget;
   Tuple mSource;
   Tuple mDestination;
   mutable Data mTransactionId;
   int mInvalidResponseCode = 0;
   Data mInvalidReason;
};

}  // namespace resip
