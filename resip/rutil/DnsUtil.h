// Address helpers of the library: the local host name, the machine's IPv4 interfaces and the
// conversions between dotted text and addresses.
#pragma once

#include <netinet/in.h>

#include <list>
#include <utility>

#include "resip/rutil/BaseException.h"
#include "resip/rutil/Data.h"

namespace resip
{

class DnsUtil
{
 public:
   RESIP_EXCEPTION(Exception, "DnsUtil::Exception");

   // Throws DnsUtil::Exception (after a CRIT line) when the system cannot tell the name.
   static Data getLocalHostName();
   // (interface name, IPv4 address text) of every interface that is up and has an IPv4 address,
   // in the system's order; only those named `matching` when it is not empty.
   static std::list<std::pair<Data, Data>> getInterfaces(const Data& matching = Data::Empty);

   static Data inet_ntop(const in_addr& address);
   static bool inet_pton(const Data& text, in_addr& address);

   // Four dotted decimal numbers of at most 255, nothing else.
   static bool isIpV4Address(const Data& text);
   static bool isIpV6Address(const Data& text);
   static bool isIpAddress(const Data& text);
};

}  // namespace resip
