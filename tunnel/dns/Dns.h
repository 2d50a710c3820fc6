// The tunnel's resolver: two blocking look-ups on top of the SIP library's asynchronous DNS stub.
// resolveSrv answers an SRV name with IPv4 socket addresses ordered by priority and weight;
// resolveHost answers a host name with its IPv4 addresses and keeps every successful answer for
// the rest of the process's life. Each look-up queues its query and then drives the stub itself,
// in 100 ms select steps, until the answer is in or 10 s have passed, so the calling thread (the
// run loop) is held up meanwhile. One instance per process, bound to a stub it does not own.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/dns/DnsResultSink.h"
#include "resip/dns/DnsStub.h"

namespace ovt
{

class Dns : public resip::DnsResultSink
{
 public:
   explicit Dns(resip::DnsStub& stub);
   ~Dns() override;
   Dns(const Dns&) = delete;
   Dns& operator=(const Dns&) = delete;

   // Appends, for each target in order, its addresses with the record's port. True when the SRV
   // query succeeded, even when no address came of it.
   bool resolveSrv(const resip::Data& name, std::vector<sockaddr_in>& addresses);
   // Appends the IPv4 addresses (network byte order) of a successful answer, cached or fresh.
   bool resolveHost(const resip::Data& name, std::vector<in_addr>& addresses);

   void onDnsResult(const resip::DNSResult<resip::DnsCnameRecord>& result) override;
   void onDnsResult(const resip::DNSResult<resip::DnsNaptrRecord>& result) override;
   void onDnsResult(const resip::DNSResult<resip::DnsSrvRecord>& result) override;
   void onDnsResult(const resip::DNSResult<resip::DnsAAAARecord>& result) override;
   void onDnsResult(const resip::DNSResult<resip::DnsHostRecord>& result) override;

   // How long one look-up waits for its answer.
   static constexpr std::uint64_t AnswerTimeoutMs = 10000;

 private:
   template <class Record>
   struct PendingLookup
   {
      bool done = false;
      resip::DNSResult<Record> result;
   };

   struct SrvTarget
   {
      std::int32_t priority;
      std::int32_t weight;
      resip::Data target;
      std::int32_t port;
      std::vector<in_addr> addresses;
   };

   // One wait step: the stub's sockets, a select of at most 100 ms, and the stub's processing
   // unless the select merely timed out.
   void poll();
   // Runs wait steps until `done` is set; false when the answer is overdue.
   bool waitFor(const bool& done);
   void orderSrvTargets(const std::vector<resip::DnsSrvRecord>& records);

   template <class Record>
   static void takeResult(std::map<resip::Data, PendingLookup<Record>>& lookups,
                          const resip::DNSResult<Record>& result);

   resip::DnsStub& stub;
   std::map<resip::Data, PendingLookup<resip::DnsSrvRecord>> pendingSrv;
   std::vector<SrvTarget> srvTargets;
   std::map<resip::Data, PendingLookup<resip::DnsHostRecord>> hostCache;
};

}  // namespace ovt
