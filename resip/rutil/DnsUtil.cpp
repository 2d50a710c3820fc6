/*
 * Wraps the system's host-name, interface and address-conversion calls, and tests text for a
 * literal IPv4 or IPv6 address. IPv4 text is parsed by hand; IPv6 text goes to the system parser.
 */
#include "resip/rutil/DnsUtil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "resip/rutil/Logger.h"

namespace resip
{

Data DnsUtil::getLocalHostName()
{
   // gethostname never writes the last byte, so the name stays terminated even when it is
   // truncated.
   char name[256] = {0};
   if (::gethostname(name, sizeof(name) - 1) != 0)
   {
      // errno is saved first, since logging could change it.
      const int error = errno;
      RESIP_LOG(Log::Crit, Subsystem::DNS, "Failed gethostname: " << std::strerror(error));
      throw Exception(Data("Failed gethostname: ") + std::strerror(error), __FILE__, __LINE__);
   }
   return Data(name);
}

std::list<std::pair<Data, Data>> DnsUtil::getInterfaces(const Data& matching)
{
   std::list<std::pair<Data, Data>> interfaces;
   ifaddrs* list = nullptr;
   if (::getifaddrs(&list) != 0)
   {
      RESIP_LOG(Log::Err, Subsystem::DNS, "getifaddrs failed: " << std::strerror(errno));
      return interfaces;
   }
   for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
   {
      // Entries without an address, of another family, or down are skipped.
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
      {
         continue;
      }
      const Data name(entry->ifa_name);
      if (!matching.empty() && name != matching)
      {
         continue;
      }
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      // The address text is copied into a Data here, before freeifaddrs releases the list.
      interfaces.emplace_back(name, inet_ntop(address->sin_addr));
   }
   ::freeifaddrs(list);
   return interfaces;
}

Data DnsUtil::inet_ntop(const in_addr& address)
{
   char text[INET_ADDRSTRLEN] = {0};
   ::inet_ntop(AF_INET, &address, text, sizeof(text));
   return Data(text);
}

bool DnsUtil::inet_pton(const Data& text, in_addr& address)
{
   return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool DnsUtil::isIpV4Address(const Data& text)
{
   int octets = 0;
   Data::size_type position = 0;
   while (octets < 4)
   {
      int digits = 0;
      int value = 0;
      // At most three digits per octet: in "1234.0.0.0" the first octet stops at 123, and the '4'
      // then fails the dot test.
      while (position < text.size() && text[position] >= '0' && text[position] <= '9' && digits < 3)
      {
         value = value * 10 + (text[position] - '0');
         ++position;
         ++digits;
      }
      // An empty octet, as in "1..2.3.4", or a value such as 256 fails; "01" passes as 1.
      if (digits == 0 || value > 255)
      {
         return false;
      }
      ++octets;
      if (octets < 4)
      {
         if (position >= text.size() || text[position] != '.')
         {
            return false;
         }
         ++position;
      }
   }
   return position == text.size();
}

bool DnsUtil::isIpV6Address(const Data& text)
{
   in6_addr address{};
   return text.find(":") != Data::npos && ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool DnsUtil::isIpAddress(const Data& text) { return isIpV4Address(text) || isIpV6Address(text); }

}  // namespace resip
