/*
 * Turns the DNS record types into text: the A record's address as dotted decimal through
 * inet_ntop, and each record as its owner name, a type tag and its fields separated by spaces,
 * e.g. "_sip._udp.example.com SRV 10 5 5060 host.example.com".
 */
#include "resip/dns/DnsRecords.h"

#include <arpa/inet.h>

#include <ostream>

namespace resip
{

Data DnsHostRecord::host() const
{
   // The zeroed buffer leaves an empty string if inet_ntop fails.
   char text[INET_ADDRSTRLEN] = {0};
   ::inet_ntop(AF_INET, &mAddress, text, sizeof(text));
   return Data(text);
}

std::ostream& operator<<(std::ostream& stream, const DnsHostRecord& record)
{
   return stream << record.name() << " A " << record.host();
}

std::ostream& operator<<(std::ostream& stream, const DnsSrvRecord& record)
{
   return stream << record.name() << " SRV " << record.priority() << " " << record.weight() << " " << record.port()
                 << " " << record.target();
}

std::ostream& operator<<(std::ostream& stream, const DnsAAAARecord& record)
{
   // AAAA text is built here with inet_ntop, since the record offers only the raw in6_addr.
   char text[INET6_ADDRSTRLEN] = {0};
   ::inet_ntop(AF_INET6, &record.v6Address(), text, sizeof(text));
   return stream << record.name() << " AAAA " << text;
}

std::ostream& operator<<(std::ostream& stream, const DnsCnameRecord& record)
{
   return stream << record.name() << " CNAME " << record.cname();
}

std::ostream& operator<<(std::ostream& stream, const DnsNaptrRecord& record)
{
   // Flags and service are quoted, so an empty one still shows as "".
   return stream << record.name() << " NAPTR " << record.order() << " " << record.preference() << " \""
                 << record.flags() << "\" \"" << record.service() << "\" " << record.replacement();
}

}  // namespace resip
