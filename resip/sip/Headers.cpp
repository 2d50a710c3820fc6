// Header names and kinds; see Headers.h.
#include "resip/sip/Headers.h"

#include <string>
#include <vector>

namespace resip
{
namespace Headers
{

namespace
{
// One row per Headers::Type, read by index in getHeaderName, isCommaSeparated and NameTable.
struct HeaderInfo
{
   Data name;
   Data compact;  // empty when the header has no compact form
   bool commaSeparated;
};

// Rows must stay in the order of the Type enum, since the type is the index.
const HeaderInfo kHeaders[MAX_HEADERS] = {
   {"Via", "v", true},
   {"From", "f", false},
   {"To", "t", false},
   {"Call-ID", "i", false},
   {"CSeq", "", false},
   {"Max-Forwards", "", false},
   {"Route", "", true},
   {"Record-Route", "", true},
   {"Contact", "m", true},
   {"Refer-To", "r", false},
   {"Warning", "", true},
   {"Content-Type", "c", false},
   {"Content-Length", "l", false},
};

// Returned for UNKNOWN and any out-of-range type.
const Data kUnknown("UNKNOWN");
}  // namespace

namespace
{
// The known headers by length and lower-cased first letter of their long and compact names, so a
// lookup (made for every header line) compares against one name at most, nearly always.
class NameTable
{
 public:
   NameTable() : mLower()
   {
      for (int byte = 0; byte < 256; ++byte)
      {
         // Lowers ASCII letters only; every other byte, including those above 127, maps to itself.
         mLower[byte] = static_cast<char>((byte >= 'A' && byte <= 'Z') ? byte + ('a' - 'A') : byte);
      }
      for (int type = 0; type < MAX_HEADERS; ++type)
      {
         add(kHeaders[type].name, static_cast<Type>(type));
         // Compact names go into the same table; add skips the empty ones.
         add(kHeaders[type].compact, static_cast<Type>(type));
      }
   }

   Type find(std::string_view name) const
   {
      if (name.empty())
      {
         return UNKNOWN;
      }
      for (const Entry& entry : mEntries[slot(name)])
      {
         // Sizes are compared first because equalsLowered indexes lowerName by name's length.
         if (entry.lowerName.size() == name.size() && equalsLowered(entry.lowerName, name))
         {
            return entry.type;
         }
      }
      return UNKNOWN;
   }

 private:
   struct Entry
   {
      std::string lowerName;
      Type type;
   };

   char lower(char byte) const { return mLower[static_cast<unsigned char>(byte)]; }

   std::size_t slot(std::string_view name) const
   {
      // The slot is the lowered first byte plus 7 times the length, mod 64: "Via" gives (118 + 21)
      // % 64 = 11, and "v" gives (118 + 7) % 64 = 61.
      return (static_cast<unsigned char>(lower(name[0])) + name.size() * 7) % kSlots;
   }

   bool equalsLowered(const std::string& lowerName, std::string_view name) const
   {
      for (std::size_t i = 0; i < name.size(); ++i)
      {
         if (lowerName[i] != lower(name[i]))
         {
            return false;
         }
      }
      return true;
   }

   void add(const Data& name, Type type)
   {
      if (name.empty())
      {
         return;
      }
      Entry entry{std::string(), type};
      for (const char byte : name)
      {
         entry.lowerName += lower(byte);
      }
      const std::size_t at = slot(entry.lowerName);
      mEntries[at].push_back(std::move(entry));
   }

   static const std::size_t kSlots = 64;
   char mLower[256];
   std::vector<Entry> mEntries[kSlots];
};
}  // namespace

Type getType(std::string_view name)
{
   // Built once, on the first call; C++ makes this static's initialisation thread-safe.
   static const NameTable kNames;
   return kNames.find(name);
}

const Data& getHeaderName(Type type)
{
   // Anything outside the table reads as "UNKNOWN".
   return (type > UNKNOWN && type < MAX_HEADERS) ? kHeaders[type].name : kUnknown;
}

// UNKNOWN and out-of-range types are never comma-separated.
bool isCommaSeparated(Type type) { return type > UNKNOWN && type < MAX_HEADERS && kHeaders[type].commaSeparated; }

}  // namespace Headers
}  // namespace resip
