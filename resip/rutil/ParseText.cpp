// Bounded text helpers of the message model; see ParseText.h.
#include "resip/rutil/ParseText.h"

#include <cstring>

#include "resip/rutil/ParseException.h"

namespace resip
{
namespace ParseText
{

namespace detail
{
namespace
{
// Gives one byte its class bits. Digits carry both kDigit and kToken, so isTokenChar accepts them.
// Bytes of 128 and above, and control bytes other than the four blanks, get 0 and so fall in no
// class.
constexpr unsigned char classOf(int byte)
{
   if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n')
   {
      return kWhite;
   }
   if (byte >= '0' && byte <= '9')
   {
      return kDigit | kToken;
   }
   if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'))
   {
      return kToken;
   }
   switch (byte)
   {
      case '-': case '.': case '!': case '%': case '*': case '_': case '+': case '`': case '\'': case '~':
         return kToken;
      default:
         return 0;
   }
}

}  // namespace

// Runs at compile time and fills all 256 entries. classes() zeroes the array first, which a
// constexpr constructor needs. Callers index it through unsigned char, so a negative char reads
// entries 128 to 255, which are all 0.
constexpr ByteClassTable::ByteClassTable() : classes()
{
   for (int byte = 0; byte < 256; ++byte)
   {
      classes[byte] = classOf(byte);
   }
}

constexpr ByteClassTable kByteClasses;
}  // namespace detail

bool isToken(std::string_view text)
{
   // A token is at least one byte, so an empty text is rejected.
   if (text.empty())
   {
      return false;
   }
   for (const char byte : text)
   {
      if (!isTokenChar(byte))
      {
         return false;
      }
   }
   return true;
}

bool isEqualNoCase(std::string_view left, std::string_view right)
{
   // Texts of different lengths cannot match, so they are rejected before the byte loop.
   if (left.size() != right.size())
   {
      return false;
   }
   const auto lower = [](char byte) {
      // Only A to Z are folded; bytes of 128 and above are compared as they are, with no locale.
      return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + ('a' - 'A')) : byte;
   };
   for (std::size_t i = 0; i < left.size(); ++i)
   {
      if (lower(left[i]) != lower(right[i]))
      {
         return false;
      }
   }
   return true;
}

Data trim(const Data& text) { return trimmedRange(text, 0, text.size()); }

std::string_view trimmed(std::string_view text)
{
   while (!text.empty() && isWhite(text.front()))
   {
      text.remove_prefix(1);
   }
   while (!text.empty() && isWhite(text.back()))
   {
      text.remove_suffix(1);
   }
   return text;
}

Data trimmedRange(const Data& text, Data::size_type first, Data::size_type last)
{
   // last is clamped so a caller may pass Data::npos. A reversed or empty range, for example first
   // 5 and last 3, gives an empty Data.
   last = last < text.size() ? last : text.size();
   if (first >= last)
   {
      return Data();
   }
   // Example: "  ab \t" over [0, 6) moves first to 2 and last to 4, which copies "ab".
   while (first < last && isWhite(text[first]))
   {
      ++first;
   }
   while (last > first && isWhite(text[last - 1]))
   {
      --last;
   }
   return Data(text.data() + first, last - first);
}

Data lowercased(const Data& text)
{
   Data lower(text);
   lower.lowercase();
   return lower;
}

namespace
{
// Calls `atSeparator(position)` for each `separator` in `text` that stands outside double quotes
// (with backslash escapes) and outside angle brackets.
template <class AtSeparator>
void scanOutsideQuotes(std::string_view text, char separator, AtSeparator atSeparator)
{
   // Angle brackets do not nest: any '>' clears the flag. A '"' still opens a quoted string inside
   // brackets. Example with ';' in a;b="x;y";<sip:c;d>: only positions 1 and 9 are reported.
   bool quoted = false;
   bool bracketed = false;
   for (std::size_t i = 0; i < text.size(); ++i)
   {
      const char byte = text[i];
      if (quoted)
      {
         if (byte == '\\')
         {
            // Skips the escaped byte, so \" does not end the quoted string. A backslash as the
            // last byte simply ends the loop.
            ++i;
         }
         else if (byte == '"')
         {
            quoted = false;
         }
         continue;
      }
      if (byte == '"')
      {
         quoted = true;
      }
      else if (byte == '<')
      {
         bracketed = true;
      }
      else if (byte == '>')
      {
         bracketed = false;
      }
      else if (byte == separator && !bracketed)
      {
         atSeparator(i);
      }
   }
}
}  // namespace

std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char separator)
{
   std::vector<std::string_view> pieces;
   pieces.reserve(8);
   std::size_t start = 0;
   scanOutsideQuotes(text, separator, [&](std::size_t at) {
      // Each separator closes the piece [start, at). start then moves past the separator.
      pieces.push_back(trimmed(text.substr(start, at - start)));
      start = at + 1;
   });
   // The piece after the last separator is always added. With ',' as separator, "a" gives one
   // piece and "a, b," gives "a", "b" and "".
   pieces.push_back(trimmed(text.substr(start < text.size() ? start : text.size())));
   return pieces;
}

std::size_t countPiecesOutsideQuotes(const Data& text, Data::size_type first, Data::size_type last,
                                     char separator)
{
   // Starts at 1 because splitOutsideQuotes always adds a last piece, so an empty range also
   // counts 1.
   std::size_t pieces = 1;
   scanOutsideQuotes(view(text, first, last), separator, [&pieces](std::size_t) { ++pieces; });
   return pieces;
}

bool hasNulOutsideQuotedPair(const Data& text, Data::size_type first, Data::size_type last)
{
   last = last < text.size() ? last : text.size();
   bool quoted = false;
   for (Data::size_type i = first; i < last; ++i)
   {
      const char byte = text[i];
      // The NUL test comes before the escape test. Only a NUL skipped by the ++i below, after a
      // backslash inside quotes, passes. A backslash outside quotes escapes nothing.
      if (byte == '\0')
      {
         return true;
      }
      if (quoted && byte == '\\')
      {
         ++i;  // the escaped octet, a NUL included
      }
      else if (byte == '"')
      {
         quoted = !quoted;
      }
   }
   return false;
}

Data::size_type findIn(const Data& text, char byte, Data::size_type first, Data::size_type last)
{
   last = last < text.size() ? last : text.size();
   if (first >= last)
   {
      return Data::npos;
   }
   // memchr looks only inside the range. The position returned counts from the start of text, not
   // from first.
   const void* const found = std::memchr(text.data() + first, byte, last - first);
   return found ? static_cast<Data::size_type>(static_cast<const char*>(found) - text.data()) : Data::npos;
}

// Unlike splitOutsideQuotes, this ignores angle brackets. A start that falls inside a quoted
// string is read as if outside quotes.
std::size_t findOutsideQuotes(std::string_view text, char byte, std::size_t start)
{
   bool quoted = false;
   for (Data::size_type i = start; i < text.size(); ++i)
   {
      const char current = text[i];
      if (quoted)
      {
         if (current == '\\')
         {
            ++i;
         }
         else if (current == '"')
         {
            quoted = false;
         }
      }
      else if (current == '"')
      {
         quoted = true;
      }
      else if (current == byte)
      {
         return i;
      }
   }
   return Data::npos;
}

std::uint32_t toUnsigned(std::string_view text, std::uint32_t maximum, const char* what)
{
   if (text.empty())
   {
      throw ParseException(Data("Empty number in ") + what, __FILE__, __LINE__);
   }
   // A 64-bit sum that is checked after each digit cannot overflow, because it never exceeds 10 *
   // maximum + 9 before the check. Example: "70000" with maximum 65535 throws at the fifth digit.
   // Leading zeros pass, so "007" gives 7.
   std::uint64_t value = 0;
   for (const char byte : text)
   {
      if (!isDigit(byte))
      {
         throw ParseException(Data("Not a number in ") + what + ": " + copy(text), __FILE__, __LINE__);
      }
      value = value * 10 + std::uint64_t(byte - '0');
      if (value > maximum)
      {
         throw ParseException(Data("Number too large in ") + what + ": " + copy(text), __FILE__, __LINE__);
      }
   }
   return static_cast<std::uint32_t>(value);
}

Data unfold(const Data& text)
{
   Data result;
   result.reserve(text.size());
   for (Data::size_type i = 0; i < text.size(); ++i)
   {
      const char byte = text[i];
      // CR or LF, together with every blank after it (CR and LF count as blanks), becomes one
      // space. "a\r\n b" gives "a b", "a\r\nb" also gives "a b", and a trailing CR LF leaves a
      // trailing space.
      if (byte == '\r' || byte == '\n')
      {
         while (i + 1 < text.size() && isWhite(text[i + 1]))
         {
            ++i;
         }
         result += ' ';
         continue;
      }
      result += byte;
   }
   return result;
}

}  // namespace ParseText
}  // namespace resip
