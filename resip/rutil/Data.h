// The SIP library's byte string. It holds all SIP-facing text and every packet buffer, so it is
// binary-safe (embedded NULs allowed) and its hash() values are part of the wire protocol.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace resip
{

class Data
{
 public:
   typedef std::size_t size_type;
   static const size_type npos;
   static const Data Empty;

   Data() = default;
   Data(const char* text);
   Data(const char* bytes, size_type length);
   Data(const unsigned char* bytes, size_type length);
   Data(const std::string& text);
   explicit Data(int value);
   explicit Data(unsigned int value);
   explicit Data(long value);
   explicit Data(unsigned long value);
   explicit Data(long long value);
   explicit Data(unsigned long long value);
   explicit Data(bool value);

   size_type size() const { return mBytes.size(); }
   bool empty() const { return mBytes.empty(); }
   const char* data() const { return mBytes.data(); }
   const char* c_str() const { return mBytes.c_str(); }
   const char* begin() const { return mBytes.data(); }
   const char* end() const { return mBytes.data() + mBytes.size(); }
   char operator[](size_type index) const { return mBytes[index]; }
   char& operator[](size_type index) { return mBytes[index]; }
   const std::string& str() const { return mBytes; }

   Data& operator=(const char* text);
   Data& operator+=(const Data& other);
   Data& operator+=(const char* text);
   Data& operator+=(char byte);
   Data& append(const char* bytes, size_type length);
   void clear() { mBytes.clear(); }
   Data& truncate(size_type length);
   void reserve(size_type capacity) { mBytes.reserve(capacity); }
   void resize(size_type length) { mBytes.resize(length); }

   Data substr(size_type first, size_type count = npos) const;
   size_type find(const Data& match, size_type start = 0) const;
   // The text forms spare the parsers a temporary Data for every literal they look for.
   size_type find(const char* match, size_type start = 0) const;
   bool prefix(const Data& start) const;
   bool postfix(const Data& end) const;

   Data& lowercase();
   Data& uppercase();
   bool isEqualNoCase(const Data& other) const;
   bool isEqualNoCase(const char* other) const;

   // Leading optional sign and decimal digits; anything else ends the number (0 when none).
   int convertInt() const;
   unsigned long convertUnsignedLong() const;
   std::uint64_t convertUInt64() const;

   // Four-lane Pearson hash; its values go on the wire, so it must never change.
   std::uint32_t hash() const;
   std::uint32_t caseInsensitivehash() const;
   // Two lower-case hexadecimal digits per byte, high nibble first.
   Data hex() const;

   int compare(const Data& other) const { return mBytes.compare(other.mBytes); }

 private:
   std::string mBytes;
};

bool operator==(const Data& left, const Data& right);
bool operator==(const Data& left, const char* right);
bool operator!=(const Data& left, const Data& right);
bool operator!=(const Data& left, const char* right);
bool operator<(const Data& left, const Data& right);
Data operator+(const Data& left, const Data& right);
Data operator+(const Data& left, const char* right);
std::ostream& operator<<(std::ostream& stream, const Data& data);

}  // namespace resip

namespace std
{
template <>
struct hash<resip::Data>
{
   size_t operator()(const resip::Data& data) const { return data.hash(); }
};
}  // namespace std
