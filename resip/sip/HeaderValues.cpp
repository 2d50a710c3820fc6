// The simple header values; see HeaderValues.h.
#include "resip/sip/HeaderValues.h"

#include <limits>

#include "resip/rutil/ParseText.h"

namespace resip
{

void CallId::parse(const Data& text) { parse(text, 0, text.size()); }

void CallId::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   mValue = ParseText::copy(ParseText::trimmed(ParseText::view(text, first, last)));
   if (mValue.empty())
   {
      throw ParseException("Empty Call-ID", __FILE__, __LINE__);
   }
   for (const char byte : mValue)
   {
      if (ParseText::isWhite(byte))
      {
         throw ParseException(Data("Blank inside Call-ID: ") + mValue, __FILE__, __LINE__);
      }
   }
}

const Data& CSeqCategory::methodName() const
{
   return mMethod == UNKNOWN ? mUnknownMethodName : getMethodName(mMethod);
}

void CSeqCategory::parse(const Data& text)
{
   Data storage;
   const Data& trimmed = ParseText::trimmedView(text, storage);
   Data::size_type blank = 0;
   while (blank < trimmed.size() && !ParseText::isWhite(trimmed[blank]))
   {
      ++blank;
   }
   mSequence = ParseText::toUnsigned(trimmed.substr(0, blank), std::numeric_limits<std::uint32_t>::max(),
                                     "CSeq");
   const Data method = ParseText::trim(trimmed.substr(blank));
   if (!ParseText::isToken(method))
   {
      throw ParseException(Data("Bad CSeq method: ") + trimmed, __FILE__, __LINE__);
   }
   mMethod = getMethodType(method);
   mUnknownMethodName = mMethod == UNKNOWN ? method : Data();
}

EncodeStream& CSeqCategory::encode(EncodeStream& stream) const
{
   return stream << mSequence << ' ' << methodName();
}

void UInt32Category::parse(const Data& text)
{
   Data storage;
   mValue = ParseText::toUnsigned(ParseText::trimmedView(text, storage), std::numeric_limits<std::uint32_t>::max(),
                                  "number header");
}

void WarningCategory::parse(const Data& text)
{
   const Data trimmed = ParseText::trim(text);
   if (trimmed.size() < 4 || !ParseText::isWhite(trimmed[3]))
   {
      throw ParseException(Data("Bad Warning: ") + trimmed, __FILE__, __LINE__);
   }
   mCode = static_cast<int>(ParseText::toUnsigned(trimmed.substr(0, 3), 999, "Warning code"));
   const Data rest = ParseText::trim(trimmed.substr(4));
   const Data::size_type quote = rest.find("\"");
   if (quote == Data::npos || quote == 0 || rest.size() < quote + 2 || rest[rest.size() - 1] != '"')
   {
      throw ParseException(Data("Bad Warning: ") + trimmed, __FILE__, __LINE__);
   }
   mHostname = ParseText::trim(rest.substr(0, quote));
   mText = rest.substr(quote + 1, rest.size() - quote - 2);
}

EncodeStream& WarningCategory::encode(EncodeStream& stream) const
{
   return stream << mCode << ' ' << mHostname << " \"" << mText << '"';
}

bool Mime::isEqual(const Mime& other) const
{
   return mType.isEqualNoCase(other.mType) && mSubType.isEqualNoCase(other.mSubType);
}

void Mime::parse(const Data& text)
{
   clearParameters();
   Data storage;
   const Data& trimmed = ParseText::trimmedView(text, storage);
   const Data::size_type slash = trimmed.find("/");
   const Data::size_type semicolon = trimmed.find(";");
   if (slash == Data::npos || (semicolon != Data::npos && semicolon < slash))
   {
      throw ParseException(Data("Bad media type: ") + trimmed, __FILE__, __LINE__);
   }
   mType = ParseText::trim(trimmed.substr(0, slash));
   mSubType = ParseText::trim(
      trimmed.substr(slash + 1, semicolon == Data::npos ? Data::npos : semicolon - slash - 1));
   if (!ParseText::isToken(mType) || !ParseText::isToken(mSubType))
   {
      throw ParseException(Data("Bad media type: ") + trimmed, __FILE__, __LINE__);
   }
   parseParameters(trimmed, semicolon == Data::npos ? trimmed.size() : semicolon, trimmed.size());
}

EncodeStream& Mime::encode(EncodeStream& stream) const
{
   stream << mType << '/' << mSubType;
   return encodeParameters(stream);
}

EncodeStream& operator<<(EncodeStream& stream, const CallId& value) { return value.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const CSeqCategory& value) { return value.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const UInt32Category& value) { return value.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const WarningCategory& value) { return value.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const Mime& value) { return value.encode(stream); }

}  // namespace resip
