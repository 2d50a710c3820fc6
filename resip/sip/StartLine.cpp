// Request and status lines; see StartLine.h.
#include "resip/sip/StartLine.h"

#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
const Data kSipVersion("SIP/2.0");

// "SIP/" 1*DIGIT "." 1*DIGIT, the name in any case.
bool isSipVersion(const Data& text)
{
   const Data::size_type digitsStart = 4;
   if (text.size() < digitsStart + 3 || !text.substr(0, digitsStart).isEqualNoCase("SIP/"))
   {
      return false;
   }
   const Data::size_type dot = text.find(".", digitsStart);
   if (dot == Data::npos || dot == digitsStart || dot + 1 == text.size())
   {
      return false;
   }
   for (Data::size_type i = digitsStart; i < text.size(); ++i)
   {
      if (i != dot && !ParseText::isDigit(text[i]))
      {
         return false;
      }
   }
   return true;
}
}  // namespace

const Data& RequestLine::methodName() const
{
   return mMethod == UNKNOWN ? mUnknownMethodName : getMethodName(mMethod);
}

// Extra blanks around and between the parts are tolerated; the parts are kept without them.
void RequestLine::parse(const Data& line)
{
   Data storage;
   const Data& text = ParseText::trimmedView(line, storage);
   const Data::size_type firstBlank = text.find(" ");
   const Data::size_type lastBlank = text.str().rfind(' ');
   if (firstBlank == Data::npos || lastBlank == firstBlank)
   {
      throw ParseException(Data("Bad request line: ") + text, __FILE__, __LINE__);
   }
   const Data method = text.substr(0, firstBlank);
   const Data version = text.substr(lastBlank + 1);
   // Another version is read, so the message can be answered; SipMessage refuses it.
   if (!ParseText::isToken(method) || !isSipVersion(version))
   {
      throw ParseException(Data("Bad request line: ") + text, __FILE__, __LINE__);
   }
   mUri.parse(text, firstBlank + 1, lastBlank);
   mMethod = getMethodType(method);
   mUnknownMethodName = mMethod == UNKNOWN ? method : Data();
   mSipVersion = version;
}

EncodeStream& RequestLine::encode(EncodeStream& stream) const
{
   return stream << methodName() << ' ' << mUri << ' ' << mSipVersion;
}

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
