// Receiver of DNS answers. The stub calls onLogDnsResult and then onDnsResult for every look-up,
// from inside DnsStub::process (or from inside DnsStub::lookup when the query cannot even be sent).
#pragma once

#include "resip/dns/DnsRecords.h"
#include "resip/dns/DnsResult.h"

namespace resip
{

class DnsResultSink
{
 public:
   virtual ~DnsResultSink() = default;

   virtual void onDnsResult(const DNSResult<DnsCnameRecord>& result) = 0;
   virtual void onDnsResult(const DNSResult<DnsNaptrRecord>& result) = 0;
   virtual void onDnsResult(const DNSResult<DnsSrvRecord>& result) = 0;
   virtual void onDnsResult(const DNSResult<DnsAAAARecord>& result) = 0;
   virtual void onDnsResult(const DNSResult<DnsHostRecord>& result) = 0;

   // By default the result is written to the library's log at DEBUG.
   virtual void onLogDnsResult(const DNSResult<DnsCnameRecord>& result);
   virtual void onLogDnsResult(const DNSResult<DnsNaptrRecord>& result);
   virtual void onLogDnsResult(const DNSResult<DnsSrvRecord>& result);
   virtual void onLogDnsResult(const DNSResult<DnsAAAARecord>& result);
   virtual void onLogDnsResult(const DNSResult<DnsHostRecord>& result);
};

}  // namespace resip
