// Request and status lines; see StartLine.h.
#include "resip/StartLine.h"

#include "resip/ParseText.h"

namespace resip
{

namespace
{
const Data kSipVersion("SIP/2.0");
}  // namespace

// An unknown method keeps the text it was parsed with, so an extension method is written back
// exactly as received.
const Data& RequestLine::methodName() const
{
   return mMethod == UNKNOWN ? mUnknownMethodName : getMethodName(mMethod);
}

// The method ends at the first blank and the version starts after the last one, so "INVITE sip:b@h
// SIP/2.0" gives INVITE, sip:b@h and SIP/2.0; a line with fewer than two blanks throws.
void RequestLine::parse(const Data& text)
{
   const Data::size_type firstBlank = text.find(" ");
   const Data::size_type lastBlank = text.str().rfind(' ');
   if (firstBlank == Data::npos || lastBlank == firstBlank)
   {
      throw ParseException(Data("Bad request line: ") + text, __FILE__, __LINE__);
   }
   const Data method = text.substr(0, firstBlank);
   const Data version = text.substr(lastBlank + 1);
   if (!ParseText::isToken(method) || !version.isEqualNoCase(kSipVersion))
   {
      throw ParseException(Data("Bad request line: ") + text, __FILE__, __LINE__);
   }
   mUri.parse(text.substr(firstBlank + 1, lastBlank - firstBlank - 1));
   mMethod = getMethodType(method);
   mUnknownMethodName = mMethod == UNKNOWN ? method : Data();
   // The version is compared without case but stored as received, so encode echoes "sip/2.0"
   // unchanged.
   mSipVersion = version;
}

EncodeStream& RequestLine::encode(EncodeStream& stream) const
{
   return stream << methodName() << ' ' << mUri << ' ' << mSipVersion;
}

// For "SIP/2.0 180 Ringing", the code is the three bytes after the blank, "180". The byte after
// them must be a blank or the end of the text, and the reason is everything past that blank.
void StatusLine::parse(const Data& text)
{
   const Data version = text.substr(0, kSipVersion.size());
   if (!version.isEqualNoCase(kSipVersion) || text.size() < kSipVersion.size() + 4 ||
       text[kSipVersion.size()] != ' ')
   {
      throw ParseException(Data("Bad status line: ") + text, __FILE__, __LINE__);
   }
   const Data code = text.substr(kSipVersion.size() + 1, 3);
   mResponseCode = static_cast<int>(ParseText::toUnsigned(code, 999, "status code"));
   const Data::size_type afterCode = kSipVersion.size() + 4;
   // Codes below 100 are rejected and toUnsigned caps the code at 999; a bare "SIP/2.0 200" is
   // accepted with an empty reason.
   if (mResponseCode < 100 || (afterCode < text.size() && text[afterCode] != ' '))
   {
      throw ParseException(Data("Bad status code: ") + text, __FILE__, __LINE__);
   }
   mReason = afterCode < text.size() ? text.substr(afterCode + 1) : Data();
   mSipVersion = version;
}

EncodeStream& StatusLine::encode(EncodeStream& stream) const
{
   return stream << mSipVersion << ' ' << mResponseCode << ' ' << mReason;
}

EncodeStream& operator<<(EncodeStream& stream, const RequestLine& line) { return line.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const StatusLine& line) { return line.encode(stream); }

}  // namespace resip
