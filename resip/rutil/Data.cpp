// Byte string of the SIP library; see Data.h.
#include "resip/rutil/Data.h"

#include <cctype>
#include <cstring>
#include <ostream>

namespace resip
{

// Equal to std::string::npos, so results from find compare straight against it.
const Data::size_type Data::npos = std::string::npos;
const Data Data::Empty;

namespace
{
// The permutation behind hash(); its values fix the tunnel's password hash and machine identity.
const unsigned char kPearson[256] = {
   44,  9,   46,  184, 21,  30,  92,  231, 79,  7,   166, 237, 173, 72,  91,  123,
   212, 183, 16,  99,  85,  45,  190, 130, 118, 107, 169, 119, 100, 179, 251, 177,
   23,  125, 12,  101, 121, 246, 61,  38,  156, 114, 159, 57,  181, 145, 198, 182,
   58,  215, 174, 225, 82,  178, 150, 161, 63,  103, 32,  203, 68,  151, 139, 55,
   143, 2,   36,  110, 209, 154, 204, 89,  62,  17,  187, 226, 31,  105, 195, 208,
   49,  56,  238, 172, 37,  3,   234, 206, 134, 233, 19,  148, 64,  4,   10,  224,
   144, 88,  93,  191, 20,  131, 138, 199, 243, 244, 39,  50,  214, 87,  6,   84,
   185, 112, 171, 75,  192, 193, 239, 69,  106, 43,  194, 1,   78,  67,  116, 200,
   83,  70,  213, 25,  59,  137, 52,  13,  153, 42,  232, 0,   133, 210, 76,  33,
   255, 236, 124, 104, 65,  201, 53,  155, 140, 254, 54,  196, 120, 146, 216, 29,
   28,  86,  245, 90,  98,  26,  81,  115, 180, 66,  102, 136, 167, 51,  109, 132,
   77,  175, 14,  202, 222, 48,  223, 188, 40,  242, 157, 5,   128, 229, 71,  127,
   164, 207, 247, 8,   80,  149, 94,  160, 47,  117, 135, 176, 129, 142, 189, 97,
   11,  250, 221, 218, 96,  220, 35,  197, 152, 126, 219, 74,  170, 252, 163, 41,
   95,  27,  34,  22,  205, 230, 241, 186, 168, 228, 253, 249, 113, 108, 111, 211,
   235, 217, 165, 122, 15,  141, 158, 147, 240, 24,  162, 18,  60,  73,  227, 248,
};

// ASCII-only and independent of locale, unlike std::tolower; bytes outside 'A'..'Z' come back
// unchanged.
unsigned char asciiLower(unsigned char byte)
{
   return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Unequal lengths fail at once; bytes are compared raw first and lowercased only on a mismatch.
bool equalNoCase(const char* left, std::size_t leftSize, const char* right, std::size_t rightSize)
{
   if (leftSize != rightSize)
   {
      return false;
   }
   for (std::size_t i = 0; i < leftSize; ++i)
   {
      if (left[i] != right[i] &&
          asciiLower(static_cast<unsigned char>(left[i])) != asciiLower(static_cast<unsigned char>(right[i])))
      {
         return false;
      }
   }
   return true;
}

// Four one-byte Pearson lanes start from the first four table entries. Every input byte, after
// transform, steps each lane through the table, and the lanes are packed big-endian with lane 0 in
// the top byte, so the table and its seed fix every hash value.
template <typename Transform>
std::uint32_t pearsonHash(const std::string& bytes, Transform transform)
{
   unsigned char lanes[4] = {kPearson[0], kPearson[1], kPearson[2], kPearson[3]};
   for (const char byte : bytes)
   {
      const unsigned char value = transform(static_cast<unsigned char>(byte));
      for (unsigned char& lane : lanes)
      {
         lane = kPearson[value ^ lane];
      }
   }
   return (std::uint32_t(lanes[0]) << 24) | (std::uint32_t(lanes[1]) << 16) |
          (std::uint32_t(lanes[2]) << 8) | std::uint32_t(lanes[3]);
}

// Skips leading white space, then reads an optional sign and decimal digits, wrapping like the
// library's own conversion does rather than failing.
template <typename Number>
Number parseDecimal(const std::string& text, bool allowSign)
{
   std::size_t position = 0;
   while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
   {
      ++position;
   }
   bool negative = false;
   if (allowSign && position < text.size() && (text[position] == '-' || text[position] == '+'))
   {
      negative = text[position] == '-';
      ++position;
   }
   std::uint64_t value = 0;
   for (; position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])); ++position)
   {
      // Digits accumulate in 64 bits and stop at the first non-digit, so "12ab" gives 12 and "
      // -7" gives -7 for convertInt; the unsigned conversions allow no sign, so "-7" gives 0
      // there.
      value = value * 10 + std::uint64_t(text[position] - '0');
   }
   // Negation is done in unsigned arithmetic and then cast to Number.
   return negative ? static_cast<Number>(0 - value) : static_cast<Number>(value);
}
}  // namespace

// A null pointer yields an empty Data instead of reaching std::string.
Data::Data(const char* text) : mBytes(text ? text : "") {}
Data::Data(const char* bytes, size_type length) : mBytes(bytes, length) {}
Data::Data(const unsigned char* bytes, size_type length)
   : mBytes(reinterpret_cast<const char*>(bytes), length)
{
}
Data::Data(const std::string& text) : mBytes(text) {}
// Numbers become decimal text: Data(5070) is "5070", which is how getAor appends a port.
Data::Data(int value) : mBytes(std::to_string(value)) {}
Data::Data(unsigned int value) : mBytes(std::to_string(value)) {}
Data::Data(long value) : mBytes(std::to_string(value)) {}
Data::Data(unsigned long value) : mBytes(std::to_string(value)) {}
Data::Data(long long value) : mBytes(std::to_string(value)) {}
Data::Data(unsigned long long value) : mBytes(std::to_string(value)) {}
// Booleans become the words "true" and "false", not digits.
Data::Data(bool value) : mBytes(value ? "true" : "false") {}

Data& Data::operator=(const char* text)
{
   mBytes = text ? text : "";
   return *this;
}

Data& Data::operator+=(const Data& other)
{
   mBytes += other.mBytes;
   return *this;
}

// A null pointer appends nothing.
Data& Data::operator+=(const char* text)
{
   if (text)
   {
      mBytes += text;
   }
   return *this;
}

Data& Data::operator+=(char byte)
{
   mBytes += byte;
   return *this;
}

Data& Data::append(const char* bytes, size_type length)
{
   mBytes.append(bytes, length);
   return *this;
}

// Only shortens; a length at or beyond the size leaves the bytes as they are.
Data& Data::truncate(size_type length)
{
   if (length < mBytes.size())
   {
      mBytes.resize(length);
   }
   return *this;
}

// A start at or past the end yields empty, and count is clamped to what remains, so
// "abcd".substr(1, 10) is "bcd" and the npos default takes the rest.
Data Data::substr(size_type first, size_type count) const
{
   if (first >= mBytes.size())
   {
      return Data();
   }
   // Straight from our bytes: one copy, not a temporary string and then a copy of it.
   const size_type available = mBytes.size() - first;
   return Data(mBytes.data() + first, count < available ? count : available);
}

Data::size_type Data::find(const Data& match, size_type start) const
{
   return mBytes.find(match.mBytes, start);
}

Data::size_type Data::find(const char* match, size_type start) const { return mBytes.find(match, start); }

// compare clamps start.size() to our length, so the size test is what rejects a start longer than
// this Data.
bool Data::prefix(const Data& start) const
{
   return mBytes.compare(0, start.size(), start.mBytes) == 0 && start.size() <= size();
}

bool Data::postfix(const Data& end) const
{
   // Checking the size first keeps size() - end.size() from wrapping below zero.
   return end.size() <= size() && mBytes.compare(size() - end.size(), end.size(), end.mBytes) == 0;
}

Data& Data::lowercase()
{
   for (char& byte : mBytes)
   {
      byte = static_cast<char>(asciiLower(static_cast<unsigned char>(byte)));
   }
   return *this;
}

// ASCII-only, like lowercase; other bytes are left alone.
Data& Data::uppercase()
{
   for (char& byte : mBytes)
   {
      if (byte >= 'a' && byte <= 'z')
      {
         byte = static_cast<char>(byte - ('a' - 'A'));
      }
   }
   return *this;
}

bool Data::isEqualNoCase(const Data& other) const
{
   return equalNoCase(mBytes.data(), size(), other.data(), other.size());
}

bool Data::isEqualNoCase(const char* other) const
{
   return equalNoCase(mBytes.data(), size(), other, std::strlen(other));
}

int Data::convertInt() const { return parseDecimal<int>(mBytes, true); }
unsigned long Data::convertUnsignedLong() const { return parseDecimal<unsigned long>(mBytes, false); }
std::uint64_t Data::convertUInt64() const { return parseDecimal<std::uint64_t>(mBytes, false); }

std::uint32_t Data::hash() const
{
   return pearsonHash(mBytes, [](unsigned char byte) { return byte; });
}

// Lowercases each byte before hashing, so "ABC" and "abc" hash alike, matching isEqualNoCase.
std::uint32_t Data::caseInsensitivehash() const
{
   return pearsonHash(mBytes, asciiLower);
}

// Two lowercase hex digits per byte, high nibble first: byte 171 becomes "ab".
Data Data::hex() const
{
   static const char digits[] = "0123456789abcdef";
   std::string text;
   text.reserve(mBytes.size() * 2);
   for (const char byte : mBytes)
   {
      const unsigned char value = static_cast<unsigned char>(byte);
      text += digits[value >> 4];
      text += digits[value & 0x0F];
   }
   return Data(text);
}

// Compares every byte, embedded NULs included; a null char pointer compares as empty.
bool operator==(const Data& left, const Data& right) { return left.str() == right.str(); }
bool operator==(const Data& left, const char* right) { return left.str() == (right ? right : ""); }
bool operator!=(const Data& left, const Data& right) { return !(left == right); }
bool operator!=(const Data& left, const char* right) { return !(left == right); }
bool operator<(const Data& left, const Data& right) { return left.compare(right) < 0; }

Data operator+(const Data& left, const Data& right)
{
   Data sum(left);
   sum += right;
   return sum;
}

Data operator+(const Data& left, const char* right)
{
   Data sum(left);
   sum += right;
   return sum;
}

std::ostream& operator<<(std::ostream& stream, const Data& data)
{
   // Writes size() raw bytes, so embedded NULs reach the stream.
   return stream.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace resip
