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
   for (int type = 0; type < MAX_HEADERS; ++type)
   {
      const HeaderInfo& info = kHeaders[type];
      if (name.isEqualNoCase(info.name) || (!info.compact.empty() && name.isEqualNoCase(info.compact)))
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
