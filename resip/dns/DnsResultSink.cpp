/*
 * Default logging for DNS results: each onLogDnsResult overload forwards to one template, which
 * writes the result through DNSResult's operator<< at Debug level in the DNS subsystem.
 */
#include "resip/dns/DnsResultSink.h"

#include "resip/rutil/Logger.h"
#include "resip/rutil/Subsystem.h"

namespace resip
{

namespace
{
template <class T>
void logResult(const DNSResult<T>& result)
{
   RESIP_LOG(Log::Debug, Subsystem::DNS, "DNS result: " << result);
}
}  // namespace

void DnsResultSink::onLogDnsResult(const DNSResult<DnsCnameRecord>& result) { logResult(result); }
void DnsResultSink::onLogDnsResult(const DNSResult<DnsNaptrRecord>& result) { logResult(result); }
void DnsResultSink::onLogDnsResult(const DNSResult<DnsSrvRecord>& result) { logResult(result); }
void DnsResultSink::onLogDnsResult(const DNSResult<DnsAAAARecord>& result) { logResult(result); }
void DnsResultSink::onLogDnsResult(const DNSResult<DnsHostRecord>& result) { logResult(result); }

}  // namespace resip
