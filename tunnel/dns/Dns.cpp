/*
 * Provides blocking DNS look-ups on top of an asynchronous stub. Each query registers a
 * PendingLookup in a map keyed by the queried name, queues the query with this object as the sink,
 * and spins waitFor; its poll steps make the stub deliver answers to onDnsResult. takeResult finds
 * the pending entry by the answer's domain and fills it, which ends the wait. SRV answers are
 * sorted into srvTargets, and each target is resolved through resolveHost, whose map doubles as a
 * cache of successful A answers. Failed or overdue look-ups erase their entry, so the next call
 * asks again.
 */
#include "tunnel/dns/Dns.h"

#include <arpa/inet.h>

#include "resip/rutil/FdSet.h"
#include "resip/rutil/ResipClock.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{
// Dividing by 1000 gives milliseconds, the unit AnswerTimeoutMs is compared in.
std::uint64_t nowMs() { return resip::ResipClock::getSystemTime() / 1000; }

resip::Data dottedList(const std::vector<in_addr>& addresses)
{
   resip::Data text;
   for (const in_addr& address : addresses)
   {
      char dotted[INET_ADDRSTRLEN] = {0};
      ::inet_ntop(AF_INET, &address, dotted, sizeof(dotted));
      if (!text.empty())
      {
         text += ",";
      }
      text += dotted;
   }
   return text;
}

sockaddr_in socketAddress(const in_addr& address, std::int32_t port)
{
   sockaddr_in socketAddress{};
   socketAddress.sin_family = AF_INET;
   // The port is stored in network byte order and cut to 16 bits.
   socketAddress.sin_port = htons(static_cast<std::uint16_t>(port));
   socketAddress.sin_addr = address;
   return socketAddress;
}
}  // namespace

Dns::Dns(resip::DnsStub& stub) : stub(stub) {}

Dns::~Dns()
{
   hostCache.clear();
   srvTargets.clear();
   pendingSrv.clear();
}

bool Dns::resolveSrv(const resip::Data& name, std::vector<sockaddr_in>& addresses)
{
   OVT_LOG(LogLevel::Info, "[DNS] Resolving SRV records for " << name);
   // Map nodes do not move, so this reference stays valid while the stub's callbacks fill the
   // entry during the wait.
   PendingLookup<resip::DnsSrvRecord>& entry = pendingSrv[name];
   // A successful earlier query of the same name leaves its entry in place with done set. Clearing
   // done lets takeResult accept the new answer.
   entry.done = false;
   stub.lookup<resip::RR_SRV>(name, this);
   if (!waitFor(entry.done))
   {
      OVT_LOG(LogLevel::Warning, "[DNS] Got no answer during 10 sec., SRV resolution failed");
      pendingSrv.erase(name);
      return false;
   }
   if (entry.result.status != 0)
   {
      OVT_LOG(LogLevel::Warning, "[DNS] Failed to retrieve SRV records for " << name
                                                                              << "; errcode=" << entry.result.status);
      pendingSrv.erase(name);
      return false;
   }

   // srvTargets is rebuilt on every call, so each SRV look-up replaces the previous targets.
   orderSrvTargets(entry.result.records);
   for (SrvTarget& target : srvTargets)
   {
      OVT_LOG(LogLevel::Info, "[DNS} Got SRV record: target " << target.target << ":" << target.port
                                                              << "; priority=" << target.priority
                                                              << ", weight=" << target.weight);
      if (!resolveHost(target.target, target.addresses))
      {
         OVT_LOG(LogLevel::Warning, "[DNS] Failed to resolve IP address of " << target.target);
         // A target whose host cannot be resolved is skipped. The call still returns true,
         // possibly with no address appended.
         continue;
      }
      for (const in_addr& address : target.addresses)
      {
         addresses.push_back(socketAddress(address, target.port));
      }
   }
   return true;
}

void Dns::orderSrvTargets(const std::vector<resip::DnsSrvRecord>& records)
{
   // Ascending priority, within one priority descending weight; equal records keep answer order.
   srvTargets.clear();
   for (const resip::DnsSrvRecord& record : records)
   {
      SrvTarget target{record.priority(), record.weight(), record.target(), record.port(), {}};
      // Walks past entries with lower priority, and, at equal priority, past entries whose weight
      // is not lower. Example: answers (10,5), (10,20), (5,1) as (priority, weight) end up ordered
      // (5,1), (10,20), (10,5).
      auto position = srvTargets.begin();
      while (position != srvTargets.end() && position->priority <= target.priority &&
             !(position->priority == target.priority && position->weight < target.weight))
      {
         ++position;
      }
      srvTargets.insert(position, std::move(target));
   }
}

bool Dns::resolveHost(const resip::Data& name, std::vector<in_addr>& addresses)
{
   OVT_LOG(LogLevel::Info, "[DNS] Resolving IP address(es) for " << name);
   auto cached = hostCache.find(name);
   if (cached != hostCache.end() && cached->second.done)
   {
      OVT_LOG(LogLevel::Debug, "[DNS] Found in cache");
   }
   else
   {
      // An entry still waiting, left over from an unanswered query, is reset rather than reused.
      cached = hostCache.insert_or_assign(name, PendingLookup<resip::DnsHostRecord>()).first;
      stub.lookup<resip::RR_A>(name, this);
      if (!waitFor(cached->second.done))
      {
         OVT_LOG(LogLevel::Warning, "[DNS] Got no answer during 10 sec., host resolution failed");
         hostCache.erase(name);
         return false;
      }
   }

   const resip::DNSResult<resip::DnsHostRecord>& result = cached->second.result;
   if (result.status != 0)
   {
      OVT_LOG(LogLevel::Warning, "[DNS] Failed to resolve host name " << name << "; errcode=" << result.status);
      // Failed answers are not kept, so a later call queries again.
      hostCache.erase(name);
      return false;
   }
   std::vector<in_addr> found;
   for (const resip::DnsHostRecord& record : result.records)
   {
      found.push_back(record.addr());
   }
   // Appends, so addresses already in the caller's vector stay in front.
   addresses.insert(addresses.end(), found.begin(), found.end());
   OVT_LOG(LogLevel::Info, "[DNS] Resolved host name " << name << " to [" << dottedList(found) << "]");
   return true;
}

bool Dns::waitFor(const bool& done)
{
   const std::uint64_t start = nowMs();
   while (!done)
   {
      // Unsigned on purpose: a clock set back makes the difference huge and ends the wait.
      if (nowMs() - start > AnswerTimeoutMs)
      {
         return false;
      }
      // Each step lasts at most about 100 ms, so a missing answer costs roughly 100 steps before
      // the timeout ends the wait.
      poll();
   }
   return true;
}

void Dns::poll()
{
   resip::FdSet fdset;
   stub.buildFdSet(fdset);
   // Any non-zero result, whether ready sockets or a select error, lets the stub process its
   // sockets.
   if (fdset.selectMilliSeconds(100) != 0)
   {
      stub.process(fdset);
   }
}

template <class Record>
void Dns::takeResult(std::map<resip::Data, PendingLookup<Record>>& lookups, const resip::DNSResult<Record>& result)
{
   const auto entry = lookups.find(result.domain);
   // An entry already answered keeps its answer: a late reply to an earlier query of the same name
   // must not overwrite a cached result.
   if (entry == lookups.end() || entry->second.done)
   {
      return;
   }
   entry->second.done = true;
   entry->second.result = result;
}

void Dns::onDnsResult(const resip::DNSResult<resip::DnsSrvRecord>& result)
{
   OVT_LOG(LogLevel::Debug, "[DNS] Got DNS SRV result for " << result.domain << ": status = " << result.status);
   takeResult(pendingSrv, result);
}

void Dns::onDnsResult(const resip::DNSResult<resip::DnsHostRecord>& result)
{
   OVT_LOG(LogLevel::Debug, "[DNS] Got DNS A result for " << result.domain << ": status = " << result.status);
   takeResult(hostCache, result);
}

void Dns::onDnsResult(const resip::DNSResult<resip::DnsCnameRecord>& result)
{
   // Only SRV and A queries are issued here, so answers for other record types are just logged.
   OVT_LOG(LogLevel::Warning, "DNS error(" << result.status << "): " << result.msg);
}

void Dns::onDnsResult(const resip::DNSResult<resip::DnsNaptrRecord>& result)
{
   OVT_LOG(LogLevel::Warning, "DNS error(" << result.status << "): " << result.msg);
}

void Dns::onDnsResult(const resip::DNSResult<resip::DnsAAAARecord>& result)
{
   OVT_LOG(LogLevel::Warning, "DNS error(" << result.status << "): " << result.msg);
}

}  // namespace ovt
