// Name-addresses; see NameAddr.h.
#include "resip/sip/NameAddr.h"

#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// The display name between the quotes, escapes kept as written; `end` gets the closing quote.
Data readQuoted(std::string_view text, std::size_t& end)
{
   for (std::size_t i = 1; i < text.size(); ++i)
   {
      if (text[i] == '\\')
      {
         ++i;
      }
      else if (text[i] == '"')
      {
         end = i;
         return ParseText::copy(text.substr(1, i - 1));
      }
   }
   throw ParseException(Data("Unterminated display name: ") + ParseText::copy(text), __FILE__, __LINE__);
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

void NameAddr::parse(const Data& text) { parse(text, 0, text.size()); }

void NameAddr::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   clearParameters();
   mDisplayName.clear();
   mDisplayQuoted = true;
   mAllContacts = false;
   const std::string_view trimmed = ParseText::trimmed(ParseText::view(text, first, last));
   if (trimmed.size() == 1 && trimmed[0] == '*')
   {
      mAllContacts = true;
      return;
   }
   // Positions below are within `trimmed`; `base` turns them into positions within `text`.
   const std::size_t base = trimmed.empty() ? first : static_cast<std::size_t>(trimmed.data() - text.data());
   std::size_t open = std::string_view::npos;
   if (!trimmed.empty() && trimmed[0] == '"')
   {
      std::size_t closeQuote = 0;
      mDisplayName = readQuoted(trimmed, closeQuote);
      open = trimmed.find('<', closeQuote + 1);
      if (open == std::string_view::npos ||
          !ParseText::trimmed(trimmed.substr(closeQuote + 1, open - closeQuote - 1)).empty())
      {
         throw ParseException(Data("Expected '<' after display name: ") + ParseText::copy(trimmed), __FILE__,
                              __LINE__);
      }
   }
   else
   {
      open = ParseText::findOutsideQuotes(trimmed, '<');
      if (open != std::string_view::npos)
      {
         mDisplayName = ParseText::copy(ParseText::trimmed(trimmed.substr(0, open)));
         mDisplayQuoted = false;
      }
   }
   if (open == std::string_view::npos)
   {
      // addr-spec form: parameters after the URI are the header's.
      const std::size_t semicolon = trimmed.find(';');
      const std::size_t uriEnd = semicolon == std::string_view::npos ? trimmed.size() : semicolon;
      mUri.parse(text, base, base + uriEnd);
      parseParameters(text, base + uriEnd, base + trimmed.size());
      return;
   }
   const std::size_t close = trimmed.find('>', open);
   if (close == std::string_view::npos)
   {
      throw ParseException(Data("Missing '>' in: ") + ParseText::copy(trimmed), __FILE__, __LINE__);
   }
   mUri.parse(text, base + open + 1, base + close);
   parseParameters(text, base + close + 1, base + trimmed.size());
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
