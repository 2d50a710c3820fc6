// The simple header values; see HeaderValues.h.
#include "resip/sip/HeaderValues.h"

#include <limits>

#include "resip/rutil/ParseText.h"

namespace resip
{

void CallId::parse(const Data& text) { parse(text, 0, text.size()); }

void CallId::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   // Trimming first leaves only inner blanks to reject: " abc@host " is kept as "abc@host", while
   // "a b@host" throws below.
   mValue = ParseText::copy(ParseText::trimmed(ParseText::view(text, first, last)));
   // A value that was all blanks is empty here too, so it fails the same way.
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
   // Known methods take their text from the method table; only UNKNOWN ones use the stored text,
   // so "FOO" is written back as received.
   return mMethod == UNKNOWN ? mUnknownMethodName : getMethodName(mMethod);
}

void CSeqCategory::parse(const Data& text) { parse(text, 0, text.size()); }

void CSeqCategory::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   const std::string_view trimmed = ParseText::trimmed(ParseText::view(text, first, last));
   // blank ends up at the first blank or at the end: for "314159 INVITE" it stops at 6, giving
   // sequence 314159 and method "INVITE".
   std::size_t blank = 0;
   while (blank < trimmed.size() && !ParseText::isWhite(trimmed[blank]))
   {
      ++blank;
   }
   // The number is read with the largest 32-bit value as its bound.
   mSequence = ParseText::toUnsigned(trimmed.substr(0, blank), std::numeric_limits<std::uint32_t>::max(), "CSeq");
   const std::string_view method = ParseText::trimmed(trimmed.substr(blank));
   // The error quotes the whole trimmed value, not just the method.
   if (!ParseText::isToken(method))
   {
      throw ParseException(Data("Bad CSeq method: ") + ParseText::copy(trimmed), __FILE__, __LINE__);
   }
   mMethod = getMethodType(method);
   // Cleared for known methods, so a name left from an earlier parse of an unknown method does not
   // linger.
   mUnknownMethodName = mMethod == UNKNOWN ? ParseText::copy(method) : Data();
}

EncodeStream& CSeqCategory::encode(EncodeStream& stream) const
{
   return stream << mSequence << ' ' << methodName();
}

void UInt32Category::parse(const Data& text) { parse(text, 0, text.size()); }

void UInt32Category::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   // Surrounding blanks are dropped, then the number is read with the largest 32-bit value as its
   // bound.
   mValue = ParseText::toUnsigned(ParseText::trimmed(ParseText::view(text, first, last)),
                                  std::numeric_limits<std::uint32_t>::max(), "number header");
}

// Warnings are rare: read from a copy of their text.
void WarningCategory::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   // The copy puts the range at offset 0, so the other overload can use Data's find and substr
   // directly.
   parse(text.substr(first, last - first));
}

void WarningCategory::parse(const Data& text)
{
   const Data trimmed = ParseText::trim(text);
   // The code must be exactly three bytes followed by a blank: "399 h \"x\"" passes, while "39 x"
   // fails because byte 3 is 'x'.
   if (trimmed.size() < 4 || !ParseText::isWhite(trimmed[3]))
   {
      throw ParseException(Data("Bad Warning: ") + trimmed, __FILE__, __LINE__);
   }
   // Three digits bounded by 999.
   mCode = static_cast<int>(ParseText::toUnsigned(trimmed.substr(0, 3), 999, "Warning code"));
   // rest holds the agent and the quoted text, e.g. pbx.example.com "No PBX here".
   const Data rest = ParseText::trim(trimmed.substr(4));
   const Data::size_type quote = rest.find("\"");
   // Requires an agent before the first quote, a closing quote at the very end, and that this
   // quote is not the opening one. For h "x" (size 5, quote 2), 5 >= 4 passes; for h " (size 3), 3
   // < 4 throws.
   if (quote == Data::npos || quote == 0 || rest.size() < quote + 2 || rest[rest.size() - 1] != '"')
   {
      throw ParseException(Data("Bad Warning: ") + trimmed, __FILE__, __LINE__);
   }
   mHostname = ParseText::trim(rest.substr(0, quote));
   // Takes the text strictly between the first and last quote, escapes unchanged: quote 2 and size
   // 5 give substr(3, 1), which is "x".
   mText = rest.substr(quote + 1, rest.size() - quote - 2);
}

EncodeStream& WarningCategory::encode(EncodeStream& stream) const
{
   // Always one blank between the parts, whatever blanks were read.
   return stream << mCode << ' ' << mHostname << " \"" << mText << '"';
}

bool Mime::isEqual(const Mime& other) const
{
   return mType.isEqualNoCase(other.mType) && mSubType.isEqualNoCase(other.mSubType);
}

void Mime::parse(const Data& text) { parse(text, 0, text.size()); }

void Mime::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   // Earlier parameters are dropped first, so reparsing an object does not merge old and new ones.
   clearParameters();
   const std::string_view trimmed = ParseText::trimmed(ParseText::view(text, first, last));
   const std::size_t slash = trimmed.find('/');
   const std::size_t semicolon = trimmed.find(';');
   // A slash is required, and a semicolon may not come before it: "text;a=b/c" throws.
   if (slash == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < slash))
   {
      throw ParseException(Data("Bad media type: ") + ParseText::copy(trimmed), __FILE__, __LINE__);
   }
   const std::string_view type = ParseText::trimmed(trimmed.substr(0, slash));
   // The subtype runs from after the slash up to the semicolon or the end: in
   // "text/plain;charset=utf-8" the slash is at 4 and the semicolon at 10, so it is substr(5, 5),
   // "plain".
   const std::string_view subType = ParseText::trimmed(
      trimmed.substr(slash + 1, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - slash - 1));
   if (!ParseText::isToken(type) || !ParseText::isToken(subType))
   {
      throw ParseException(Data("Bad media type: ") + ParseText::copy(trimmed), __FILE__, __LINE__);
   }
   mType = ParseText::copy(type);
   mSubType = ParseText::copy(subType);
   // base is the offset of the trimmed view within text's bytes, turning positions in trimmed back
   // into positions in text. For "  a/b;c", base is 2 and the semicolon is at 3, so parameters are
   // read from [5, 7). Without a semicolon the range is empty at the end.
   const std::size_t base = static_cast<std::size_t>(trimmed.data() - text.data());
   parseParameters(text, base + (semicolon == std::string_view::npos ? trimmed.size() : semicolon),
                   base + trimmed.size());
}

EncodeStream& Mime::encode(EncodeStream& stream) const
{
   // Written without blanks; parameters follow from encodeParameters.
   stream << mType << '/' << mSubType;
   return encodeParameters(stream);
}

EncodeStream& operator<<(EncodeStream& stream, const CallId& value) { return value.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const CSeqCategory& value) { return value.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const UInt32Category& value) { return value.encode(stream); }
EncodeStream& operator<<(EncodeStream& stream, const WarningCategory& value) { return value.encode(stream); }
// Each operator just forwards to the value's encode.
EncodeStream& operator<<(EncodeStream& stream, const Mime& value) { return value.encode(stream); }

}  // namespace resip
