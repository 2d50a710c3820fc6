// The library's asynchronous DNS stub, on the c-ares resolver. A look-up is queued with
// lookup<RR_A>() or lookup<RR_SRV>() and answered later, through the given sink, while the owner
// drives the stub from its select loop: buildFdSet() before the wait, process() after it.
//
// The name servers are the system's (/etc/resolv.conf and the resolver's other defaults), unless
// the stub is given its own list. Every look-up goes to the network: the stub keeps no cache.
// Results carry the queried name byte for byte, the status (0, or the resolver's error code: 1 no
// data, 4 name not found, 10 malformed answer, 12 timed out, ...) with its text, and the records of
// the asked type in answer order.
#pragma once

#include <vector>

#include "resip/rutil/BaseException.h"
#include "resip/rutil/Data.h"
#include "resip/dns/DnsResultSink.h"
#include "resip/rutil/FdSet.h"
#include "resip/rutil/GenericIPAddress.h"

struct ares_channeldata;

namespace resip
{

// Query types: the record type on the wire and the record class a result holds.
class RR_A
{
 public:
   typedef DnsHostRecord Type;
   static unsigned short getRRType() { return 1; }
};

class RR_SRV
{
 public:
   typedef DnsSrvRecord Type;
   static unsigned short getRRType() { return 33; }
};

class DnsStub
{
 public:
   RESIP_EXCEPTION(DnsStubException, "DnsStubException");
   typedef std::vector<GenericIPAddress> NameserverList;
   static const NameserverList EmptyNameserverList;

   // Name servers in `additional` are used instead of the system's. Throws DnsStubException when
   // the resolver cannot be set up.
   explicit DnsStub(const NameserverList& additional = EmptyNameserverList);
   // Pending look-ups are dropped without a result.
   ~DnsStub();
   DnsStub(const DnsStub&) = delete;
   DnsStub& operator=(const DnsStub&) = delete;

   // Applies to every stub built afterwards; 0 keeps the resolver's own default.
   static void setDnsTimeoutAndTries(int timeoutInSec, int numberOfTries);

   template <class QueryType>
   void lookup(const Data& target, DnsResultSink* sink)
   {
      query(target, QueryType::getRRType(), sink);
   }

   void buildFdSet(FdSet& fdset);
   // Reads what the ready sockets hold, delivers finished look-ups and expires overdue tries.
   void process(FdSet& fdset);
   // How long the resolver can wait before its next retry is due.
   unsigned int getTimeTillNextProcessMS();

 private:
   struct Query;
   void query(const Data& target, unsigned short rrType, DnsResultSink* sink);
   static void onAnswer(void* argument, int status, int timeouts, unsigned char* answer, int length);

   ares_channeldata* mChannel = nullptr;
   bool mShuttingDown = false;
};

}  // namespace resip
