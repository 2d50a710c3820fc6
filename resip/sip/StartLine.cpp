// Request and status lines; see StartLine.h.
#include "resip/sip/StartLine.h"

#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
const Data kSipVersion("SIP/2.0");

// "SIP/" 1*DIGIT "." 1*DIGIT, the name in any case.
bool isSipVersion(std::string_view text)
{
   // The four bytes of "SIP/" come first, so the shortest acceptable text, "SIP/2.0", has seven
   // bytes: the prefix, one digit, a dot and one digit.
   const std::size_t digitsStart = 4;
   if (text.size() < digitsStart + 3 || !ParseText::isEqualNoCase(text.substr(0, digitsStart), "SIP/"))
   {
      return false;
   }
   const std::size_t dot = text.find('.', digitsStart);
   // A dot right after the prefix leaves no major digits, and a dot as the last byte leaves no
   // minor digits; both are refused.
   if (dot == std::string_view::npos || dot == digitsStart || dot + 1 == text.size())
   {
      return false;
   }
   // Every byte after the prefix except the first dot must be a digit, so "SIP/2.0" passes while
   // "SIP/2..0" fails on its second dot.
   for (std::size_t i = digitsStart; i < text.size(); ++i)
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

void RequestLine::parse(const Data& line) { parse(line, 0, line.size()); }

// Extra blanks around and between the parts are tolerated; the parts are kept without them.
void RequestLine::parse(const Data& line, Data::size_type first, Data::size_type last)
{
   const std::string_view text = ParseText::trimmed(ParseText::view(line, first, last));
   // The first and last blanks split method, URI and version; with a single blank they are the
   // same place and the line is refused.
   const std::size_t firstBlank = text.find(' ');
   const std::size_t lastBlank = text.rfind(' ');
   if (firstBlank == std::string_view::npos || lastBlank == firstBlank)
   {
      throw ParseException(Data("Bad request line: ") + ParseText::copy(text), __FILE__, __LINE__);
   }
   const std::string_view method = text.substr(0, firstBlank);
   const std::string_view version = text.substr(lastBlank + 1);
   // Another version is read, so the message can be answered; SipMessage refuses it.
   if (!ParseText::isToken(method) || !isSipVersion(version))
   {
      throw ParseException(Data("Bad request line: ") + ParseText::copy(text), __FILE__, __LINE__);
   }
   // The trimmed view's offset inside `line` turns the URI range back into `line` positions;
   // Uri::parse trims blanks at both ends, which is how "INVITE  sip:a@b SIP/2.0" keeps a URI
   // without its extra blank.
   const std::size_t base = static_cast<std::size_t>(text.data() - line.data());
   mUri.parse(line, base + firstBlank + 1, base + lastBlank);
   mMethod = getMethodType(method);
   // Cleared for a known method so a name from an earlier parse of this object is not kept.
   mUnknownMethodName = mMethod == UNKNOWN ? ParseText::copy(method) : Data();
   mSipVersion = ParseText::copy(version);
}

EncodeStream& RequestLine::encode(EncodeStream& stream) const
{
   // Parts are joined by single blanks, whatever spacing was read.
   return stream << methodName() << ' ' << mUri << ' ' << mSipVersion;
}

void StatusLine::parse(const Data& text) { parse(ParseText::view(text)); }

void StatusLine::parse(std::string_view text)
{
   // substr is safe on short text; the size check then requires "SIP/2.0 " plus three code bytes,
   // eleven bytes at least.
   const std::string_view version = text.substr(0, kSipVersion.size());
   if (!ParseText::isEqualNoCase(version, ParseText::view(kSipVersion)) || text.size() < kSipVersion.size() + 4 ||
       text[kSipVersion.size()] != ' ')
   {
      throw ParseException(Data("Bad status line: ") + ParseText::copy(text), __FILE__, __LINE__);
   }
   const std::string_view code = text.substr(kSipVersion.size() + 1, 3);
   mResponseCode = static_cast<int>(ParseText::toUnsigned(code, 999, "status code"));
   const std::size_t afterCode = kSipVersion.size() + 4;
   // toUnsigned caps the code at 999 and this test raises the floor to 100; a fourth digit fails
   // because the byte after the code must be a blank.
   if (mResponseCode < 100 || (afterCode < text.size() && text[afterCode] != ' '))
   {
      throw ParseException(Data("Bad status code: ") + ParseText::copy(text), __FILE__, __LINE__);
   }
   // The reason is everything after that blank and may be empty, as it is when the line ends right
   // after the code.
   mReason = afterCode < text.size() ? ParseText::copy(text.substr(afterCode + 1)) : Data();
   mSipVersion = ParseText::copy(version);
}

EncodeStream& StatusLine::encode(EncodeStream& stream) const
{
   // An empty reason still leaves the blank after the code, as in "SIP/2.0 200 ".
   return stream << mSipVersion << ' ' << mResponseCode << ' ' << mReason;
}

EncodeStream& operator<<(EncodeStream& stream, const RequestLine& line) { return line.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const StatusLine& line) { return line.encode(stream); }

}  // namespace resip
