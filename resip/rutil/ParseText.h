// Small, bounded text helpers shared by the message model's parsers. Each works on a Data it is
// given and never reads past its end; the strict number readers reject what does not fit.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "resip/rutil/Data.h"

namespace resip
{
namespace ParseText
{

// The bytes of `text` (or of [first, last) of it) without a copy: the parsers read a message's
// values in place and copy only what they keep.
inline std::string_view view(const Data& text) { return std::string_view(text.data(), text.size()); }
inline std::string_view view(const Data& text, Data::size_type first, Data::size_type last)
{
   last = last < text.size() ? last : text.size();
   return first < last ? std::string_view(text.data() + first, last - first) : std::string_view();
}
inline Data copy(std::string_view text) { return Data(text.data(), text.size()); }

// Byte classes, one table lookup each: they run for every byte a message is read with.
namespace detail
{
enum : unsigned char
{
   kWhite = 1,
   kDigit = 2,
   kToken = 4
};
struct ByteClassTable
{
   constexpr ByteClassTable();
   unsigned char classes[256];
};
extern const ByteClassTable kByteClasses;
inline bool is(char byte, unsigned char byteClass)
{
   return (kByteClasses.classes[static_cast<unsigned char>(byte)] & byteClass) != 0;
}
}  // namespace detail

inline bool isWhite(char byte) { return detail::is(byte, detail::kWhite); }
inline bool isDigit(char byte) { return detail::is(byte, detail::kDigit); }
// RFC 3261 token characters (method names, header names, parameter names).
inline bool isTokenChar(char byte) { return detail::is(byte, detail::kToken); }
bool isToken(std::string_view text);
inline bool isToken(const Data& text) { return isToken(view(text)); }

// ASCII letters compared without case; every other byte as it is.
bool isEqualNoCase(std::string_view left, std::string_view right);

Data trim(const Data& text);
// `text` without leading and trailing blanks.
std::string_view trimmed(std::string_view text);
// The bytes [first, last) of `text` without leading and trailing blanks, copied once.
Data trimmedRange(const Data& text, Data::size_type first, Data::size_type last);
Data lowercased(const Data& text);

// Splits at `separator` where it is outside double quotes (with backslash escapes) and outside
// angle brackets. Pieces are trimmed views into `text`; empty pieces are kept so callers can reject
// them.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char separator);

// How many pieces splitOutsideQuotes would give for the bytes [first, last) of `text`.
std::size_t countPiecesOutsideQuotes(const Data& text, Data::size_type first, Data::size_type last,
                                     char separator);

// Whether [first, last) of `text` holds a NUL byte that is not the escaped octet of a quoted pair
// ("\" followed by any byte inside double quotes), the only place a NUL may stand in a header.
bool hasNulOutsideQuotedPair(const Data& text, Data::size_type first, Data::size_type last);

// Position of `byte` in [first, last) of `text`, or Data::npos.
Data::size_type findIn(const Data& text, char byte, Data::size_type first, Data::size_type last);

// Position of `byte` outside double quotes, or Data::npos.
std::size_t findOutsideQuotes(std::string_view text, char byte, std::size_t start = 0);

// Decimal digits only (no sign, no blanks), at most `maximum`; throws ParseException naming `what`.
std::uint32_t toUnsigned(std::string_view text, std::uint32_t maximum, const char* what);
inline std::uint32_t toUnsigned(const Data& text, std::uint32_t maximum, const char* what)
{
   return toUnsigned(view(text), maximum, what);
}

// Replaces each line fold (CR LF or LF followed by blanks) with one space.
Data unfold(const Data& text);

}  // namespace ParseText
}  // namespace resip
