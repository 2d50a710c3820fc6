// The first line of a SIP message:
//    request:   Method SP Request-URI SP SIP/2.0
//    response:  SIP/2.0 SP 3DIGIT SP Reason-Phrase
#pragma once

#include <string_view>

#include "resip/sip/MethodTypes.h"
#include "resip/sip/Uri.h"

namespace resip
{

class RequestLine
{
 public:
   RequestLine() = default;
   explicit RequestLine(MethodTypes method) : mMethod(method) {}

   Uri& uri() { return mUri; }
   const Uri& uri() const { return mUri; }
   MethodTypes getMethod() const { return mMethod; }
   MethodTypes& method() { return mMethod; }
   MethodTypes method() const { return mMethod; }
   Data& unknownMethodName() { return mUnknownMethodName; }
   const Data& unknownMethodName() const { return mUnknownMethodName; }
   const Data& methodName() const;
   // As received: any "SIP/x.y" is read (see SipMessage::isInvalid).
   const Data& getSipVersion() const { return mSipVersion; }

   void parse(const Data& text);
   // Parses the bytes [first, last) of `text`.
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const;

 private:
   Uri mUri;
   MethodTypes mMethod = UNKNOWN;
   Data mUnknownMethodName;
   Data mSipVersion{"SIP/2.0"};
};

class StatusLine
{
 public:
   StatusLine() = default;

   int& statusCode() { return mResponseCode; }
   int statusCode() const { return mResponseCode; }
   int& responseCode() { return mResponseCode; }
   int responseCode() const { return mResponseCode; }
   Data& reason() { return mReason; }
   const Data& reason() const { return mReason; }
   const Data& getSipVersion() const { return mSipVersion; }

   void parse(const Data& text);
   void parse(std::string_view text);
   EncodeStream& encode(EncodeStream& stream) const;

 private:
   int mResponseCode = 0;
   Data mReason;
   Data mSipVersion{"SIP/2.0"};
};

EncodeStream& operator<<(EncodeStream& stream, const RequestLine& line);
EncodeStream& operator<<(EncodeStream& stream, const StatusLine& line);

}  // namespace resip
