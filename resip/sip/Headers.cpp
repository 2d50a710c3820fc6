// Header names and kinds; see Headers.h.
#include "resip/sip/Headers.h"

#include <vector>

namespace resip
{
namespace Headers
{

namespace
{
struct HeaderInfo
{
   Data name;
   Data compact;  // empty when the header has no compact form
   bool commaSeparated;
};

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

const Data kUnknown("UNKNOWN");
}  // namespace

namespace
{
// The known headers by the lower-cased first letter of their long and compact names, so a lookup
// (made for every header line) compares against one or two names at most.
class NamesByLetter
{
 public:
   NamesByLetter()
   {
      for (int type = 0; type < MAX_HEADERS; ++type)
      {
         add(kHeaders[type].name, static_cast<Type>(type));
         add(kHeaders[type].compact, static_cast<Type>(type));
      }
   }

   Type find(std::string_view name) const
   {
      if (name.empty())
      {
         return UNKNOWN;
      }
      for (const Entry& entry : mEntries[slot(name[0])])
      {
         if (entry.name->size() == name.size() && equalNoCase(*entry.name, name))
         {
            return entry.type;
         }
      }
      return UNKNOWN;
   }

 private:
   struct Entry
   {
      const Data* name;
      Type type;
   };

   static std::size_t slot(char first) { return static_cast<unsigned char>(first | 0x20) % kSlots; }

   static char lower(char byte) { return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + ('a' - 'A')) : byte; }

   static bool equalNoCase(const Data& known, std::string_view name)
   {
      for (std::size_t i = 0; i < name.size(); ++i)
      {
         if (lower(known[i]) != lower(name[i]))
         {
            return false;
         }
      }
      return true;
   }

   void add(const Data& name, Type type)
   {
      if (!name.empty())
      {
         mEntries[slot(name[0])].push_back(Entry{&name, type});
      }
   }

   static const std::size_t kSlots = 32;
   std::vector<Entry> mEntries[kSlots];
};
}  // namespace

Type getType(std::string_view name)
{
   static const NamesByLetter kNames;
   return kNames.find(name);
}

const Data& getHeaderName(Type type)
{
   return (type > UNKNOWN && type < MAX_HEADERS) ? kHeaders[type].name : kUnknown;
}

bool isCommaSeparated(Type type) { return type > UNKNOWN && type < MAX_HEADERS && kHeaders[type].commaSeparated; }

}  // namespace Headers
}  // namespace resip
