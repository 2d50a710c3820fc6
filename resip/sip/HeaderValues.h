// The simple header values: Call-ID, CSeq, Max-Forwards (and other 32-bit counts), Warning and
// Content-Type. Each parses from the header's text, or from the bytes [first, last) of a text, and
// throws ParseException on bad input.
#pragma once

#include <cstdint>

#include "resip/sip/MethodTypes.h"
#include "resip/sip/ParserCategory.h"

namespace resip
{

class CallId
{
 public:
   CallId() = default;
   explicit CallId(const Data& value) : mValue(value) {}
   Data& value() { return mValue; }
   const Data& value() const { return mValue; }
   void parse(const Data& text);
   // Parses the bytes [first, last) of `text`.
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const { return stream << mValue; }

 private:
   Data mValue;
};
typedef CallId CallID;

class CSeqCategory
{
 public:
   CSeqCategory() = default;
   unsigned int& sequence() { return mSequence; }
   unsigned int sequence() const { return mSequence; }
   MethodTypes& method() { return mMethod; }
   MethodTypes method() const { return mMethod; }
   Data& unknownMethodName() { return mUnknownMethodName; }
   const Data& unknownMethodName() const { return mUnknownMethodName; }
   // The method as text, known or not.
   const Data& methodName() const;
   void parse(const Data& text);
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const;

 private:
   unsigned int mSequence = 0;
   MethodTypes mMethod = UNKNOWN;
   Data mUnknownMethodName;
};

// A header whose value is an unsigned 32-bit number (Max-Forwards).
class UInt32Category
{
 public:
   UInt32Category() = default;
   std::uint32_t& value() { return mValue; }
   std::uint32_t value() const { return mValue; }
   void parse(const Data& text);
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const { return stream << mValue; }

 private:
   std::uint32_t mValue = 0;
};

// warn-code SP warn-agent SP quoted text, e.g. 399 pbx.example.com "No PBX here".
class WarningCategory
{
 public:
   WarningCategory() = default;
   int& code() { return mCode; }
   int code() const { return mCode; }
   Data& hostname() { return mHostname; }
   const Data& hostname() const { return mHostname; }
   Data& text() { return mText; }
   const Data& text() const { return mText; }
   void parse(const Data& text);
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const;

 private:
   int mCode = 0;
   Data mHostname;
   Data mText;
};

// A media type with its parameters: application/sdp, text/plain;charset=utf-8.
class Mime : public ParserCategory
{
 public:
   Mime() = default;
   Mime(const Data& type, const Data& subType) : mType(type), mSubType(subType) {}
   Data& type() { return mType; }
   const Data& type() const { return mType; }
   Data& subType() { return mSubType; }
   const Data& subType() const { return mSubType; }
   // Type and subtype compared without case; parameters do not count.
   bool isEqual(const Mime& other) const;
   void parse(const Data& text);
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const;

 private:
   Data mType;
   Data mSubType;
};

EncodeStream& operator<<(EncodeStream& stream, const CallId& value);
EncodeStream& operator<<(EncodeStream& stream, const CSeqCategory& value);
EncodeStream& operator<<(EncodeStream& stream, const UInt32Category& value);
EncodeStream& operator<<(EncodeStream& stream, const WarningCategory& value);
EncodeStream& operator<<(EncodeStream& stream, const Mime& value);

}  // namespace resip
