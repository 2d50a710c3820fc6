// One answer as the DNS stub delivers it to a result sink: the name exactly as it was asked for,
// the status (0 on success, else the resolver's error code), the resolver's text for that status,
// and the records of the asked type in the order of the answer.
#pragma once

#include <ostream>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/dns/DnsRecords.h"

namespace resip
{

template <class T>
class DNSResult
{
 public:
   Data domain;
   int status = 0;
   Data msg;
   std::vector<T> records;

   std::ostream& dump(std::ostream& stream) const
   {
      stream << domain << " status=" << status;
      if (status != 0)
      {
         return stream << " (" << msg << ")";
      }
      for (const T& record : records)
      {
         stream << " [" << record << "]";
      }
      return stream;
   }
};

template <class T>
std::ostream& operator<<(std::ostream& stream, const DNSResult<T>& result)
{
   return result.dump(stream);
}

}  // namespace resip
