// Header names and kinds; see Headers.h.
#include "resip/Headers.h"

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

Type getType(const Data& name)
{
   if (name.empty())
   {
      return UNKNOWN;
   }
   // Every header line is looked up: the first letter rules out most names before any comparison.
   const char first = static_cast<char>(name[0] | 0x20);
   for (int type = 0; type < MAX_HEADERS; ++type)
   {
      const HeaderInfo& info = kHeaders[type];
      if (name.size() == 1 ? !info.compact.empty() && (info.compact[0] | 0x20) == first
                           : (info.name[0] | 0x20) == first && name.isEqualNoCase(info.name))
      {
         return static_cast<Type>(type);
      }
   }
   return UNKNOWN;
}

const Data& getHeaderName(Type type)
{
   return (type > UNKNOWN && type < MAX_HEADERS) ? kHeaders[type].name : kUnknown;
}

bool isCommaSeparated(Type type) { return type > UNKNOWN && type < MAX_HEADERS && kHeaders[type].commaSeparated; }

}  // namespace Headers
}  // namespace resip
