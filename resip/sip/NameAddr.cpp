// Name-addresses; see NameAddr.h.
#include "resip/sip/NameAddr.h"

#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// The display name between the quotes, escapes kept as written; `end` gets the closing quote.
Data readQuoted(const Data& text, Data::size_type& end)
{
   for (Data::size_type i = 1; i < text.size(); ++i)
   {
      if (text[i] == '\\')
      {
         ++i;
      }
      else if (text[i] == '"')
      {
         end = i;
         return text.substr(1, i - 1);
      }
   }
   throw ParseException(Data("Unterminated display name: ") + text, __FILE__, __LINE__);
}

// display-name = *(token LWS) / quoted-string: anything but tokens and blanks needs the quotes.
bool needsQuotes(const Data& name)
{
   for (const char byte : name)
   {
      if (!ParseText::isTokenChar(byte) && byte != ' ' && byte != '\t')
      {
         return true;
      }
   }
   return false;
}

bool isLineEnd(char byte) { return byte == '\r' || byte == '\n'; }

// The name between quotes. Escapes already in it are kept as they are; a bare quote or a lone
// backslash is escaped, so the quoted string always closes where it should, and a line end (which
// no escape allows) becomes a blank rather than breaking the header.
void writeQuoted(EncodeStream& stream, const Data& name)
{
   stream << '"';
   for (Data::size_type i = 0; i < name.size(); ++i)
   {
      const char byte = name[i];
      if (isLineEnd(byte))
      {
         stream << ' ';
      }
      else if (byte == '\\' && i + 1 < name.size() && !isLineEnd(name[i + 1]))
      {
         stream << byte << name[++i];
      }
      else if (byte == '\\' || byte == '"')
      {
         stream << '\\' << byte;
      }
      else
      {
         stream << byte;
      }
   }
   stream << '"';
}
}  // namespace

NameAddr::NameAddr(const Data& text) { parse(text); }

void NameAddr::parse(const Data& text)
{
   clearParameters();
   mDisplayName.clear();
   mDisplayQuoted = true;
   mAllContacts = false;
   Data storage;
   const Data& trimmed = ParseText::trimmedView(text, storage);
   if (trimmed.size() == 1 && trimmed[0] == '*')
   {
      mAllContacts = true;
      return;
   }
   Data::size_type open = Data::npos;
   if (!trimmed.empty() && trimmed[0] == '"')
   {
      Data::size_type closeQuote = 0;
      mDisplayName = readQuoted(trimmed, closeQuote);
      open = ParseText::findIn(trimmed, '<', closeQuote + 1, trimmed.size());
      if (open == Data::npos || !ParseText::trimmedRange(trimmed, closeQuote + 1, open).empty())
      {
         throw ParseException(Data("Expected '<' after display name: ") + trimmed, __FILE__, __LINE__);
      }
   }
   else
   {
      open = ParseText::findOutsideQuotes(trimmed, '<');
      if (open != Data::npos)
      {
         mDisplayName = ParseText::trimmedRange(trimmed, 0, open);
         mDisplayQuoted = false;
      }
   }
   if (open == Data::npos)
   {
      // addr-spec form: parameters after the URI are the header's.
      const Data::size_type semicolon = ParseText::findIn(trimmed, ';', 0, trimmed.size());
      const Data::size_type uriEnd = semicolon == Data::npos ? trimmed.size() : semicolon;
      mUri.parse(trimmed, 0, uriEnd);
      parseParameters(trimmed, uriEnd, trimmed.size());
      return;
   }
   const Data::size_type close = ParseText::findIn(trimmed, '>', open, trimmed.size());
   if (close == Data::npos)
   {
      throw ParseException(Data("Missing '>' in: ") + trimmed, __FILE__, __LINE__);
   }
   mUri.parse(trimmed, open + 1, close);
   parseParameters(trimmed, close + 1, trimmed.size());
}

EncodeStream& NameAddr::encode(EncodeStream& stream) const
{
   if (mAllContacts)
   {
      return stream << '*';
   }
   if (!mDisplayName.empty())
   {
      if (mDisplayQuoted || needsQuotes(mDisplayName))
      {
         writeQuoted(stream, mDisplayName);
      }
      else
      {
         stream << mDisplayName;
      }
      stream << ' ';
   }
   stream << '<' << mUri << '>';
   return encodeParameters(stream);
}

EncodeStream& operator<<(EncodeStream& stream, const NameAddr& nameAddr) { return nameAddr.encode(stream); }

}  // namespace resip
