/*
 * Runs asynchronous A and SRV look-ups on a c-ares channel that the owner drives from its select
 * loop. The constructor sets up one channel per stub, with the process-wide timeout and tries and
 * an optional server list. query() hands a heap Query to ares_query, and c-ares later calls
 * onAnswer, normally from inside process(); onAnswer parses the answer by its type and delivers it
 * to the sink, log first, then result. buildFdSet() goes before the wait and process() after it,
 * and getTimeTillNextProcessMS() bounds that wait; mShuttingDown, set by the destructor, makes
 * callbacks during teardown drop their answers.
 */
#include "resip/dns/DnsStub.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "resip/rutil/Logger.h"
#include "resip/rutil/Subsystem.h"

namespace resip
{

// Default for the constructor's argument; an empty list keeps the system's name servers.
const DnsStub::NameserverList DnsStub::EmptyNameserverList;

namespace
{
// Read only by the constructor, so a change through setDnsTimeoutAndTries reaches stubs built
// later, not existing ones; zero or below leaves the c-ares default.
std::atomic<int> gDnsTimeoutSeconds{0};
std::atomic<int> gDnsTries{0};

// std::call_once runs the c-ares global setup once per process, even when stubs are built on
// several threads.
void initAresLibrary()
{
   static std::once_flag once;
   std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// Also used with ARES_SUCCESS to fill domain, status and message before records are appended.
template <class T>
DNSResult<T> failedResult(const Data& target, int status)
{
   DNSResult<T> result;
   result.domain = target;
   result.status = status;
   result.msg = ares_strerror(status);
   return result;
}

DNSResult<DnsHostRecord> parseHostAnswer(const Data& target, const unsigned char* answer, int length)
{
   hostent* host = nullptr;
   const int status = ares_parse_a_reply(answer, length, &host, nullptr, nullptr);
   if (status != ARES_SUCCESS)
   {
      return failedResult<DnsHostRecord>(target, status);
   }
   DNSResult<DnsHostRecord> result = failedResult<DnsHostRecord>(target, ARES_SUCCESS);
   // The owner name comes from the answer's hostent when it has one, otherwise from the asked
   // name.
   const Data owner = host->h_name ? Data(host->h_name) : target;
   for (char** address = host->h_addr_list; address && *address; ++address)
   {
      in_addr v4{};
      std::memcpy(&v4, *address, sizeof(v4));
      result.records.emplace_back(owner, v4);
   }
   ares_free_hostent(host);
   // A well-formed answer with no addresses becomes ARES_ENODATA, so a success status here always
   // carries at least one record.
   if (result.records.empty())
   {
      return failedResult<DnsHostRecord>(target, ARES_ENODATA);
   }
   return result;
}

DNSResult<DnsSrvRecord> parseSrvAnswer(const Data& target, const unsigned char* answer, int length)
{
   ares_srv_reply* replies = nullptr;
   const int status = ares_parse_srv_reply(answer, length, &replies);
   if (status != ARES_SUCCESS)
   {
      return failedResult<DnsSrvRecord>(target, status);
   }
   DNSResult<DnsSrvRecord> result = failedResult<DnsSrvRecord>(target, ARES_SUCCESS);
   for (const ares_srv_reply* reply = replies; reply; reply = reply->next)
   {
      // SRV records take the asked name as owner, not a name from the answer.
      result.records.emplace_back(target, reply->priority, reply->weight, reply->port, Data(reply->host));
   }
   ares_free_data(replies);
   if (result.records.empty())
   {
      return failedResult<DnsSrvRecord>(target, ARES_ENODATA);
   }
   return result;
}

template <class T>
void deliver(DnsResultSink& sink, const DNSResult<T>& result)
{
   sink.onLogDnsResult(result);
   sink.onDnsResult(result);
}
}  // namespace

// Heap state for one pending query, passed to c-ares as the callback argument. stub lets onAnswer
// check mShuttingDown; sink is not owned and may be null, in which case the answer is dropped.
struct DnsStub::Query
{
   DnsStub& stub;
   Data target;
   unsigned short rrType;
   DnsResultSink* sink;
};

DnsStub::DnsStub(const NameserverList& additional)
{
   initAresLibrary();
   ares_options options{};
   int optionMask = 0;
   if (gDnsTimeoutSeconds.load() > 0)
   {
      // Seconds become milliseconds for ARES_OPT_TIMEOUTMS: 3 gives 3000.
      options.timeout = gDnsTimeoutSeconds.load() * 1000;
      optionMask |= ARES_OPT_TIMEOUTMS;
   }
   if (gDnsTries.load() > 0)
   {
      options.tries = gDnsTries.load();
      optionMask |= ARES_OPT_TRIES;
   }
   const int status = ares_init_options(&mChannel, &options, optionMask);
   if (status != ARES_SUCCESS)
   {
      RESIP_LOG(Log::Err, Subsystem::DNS, "Failed to initialize DNS library (status=" << status << ")");
      throw DnsStubException(Data("Failed to initialize DNS library: ") + ares_strerror(status), __FILE__,
                             __LINE__);
   }
   if (additional.empty())
   {
      return;
   }

   // The nodes are chained through next pointers into this vector, so it must stay alive through
   // ares_set_servers_ports. Only IPv4 is taken from each address, and one port serves both UDP
   // and TCP; sin_port is in network order, hence ntohs.
   std::vector<ares_addr_port_node> servers(additional.size());
   for (std::size_t i = 0; i < additional.size(); ++i)
   {
      servers[i].next = i + 1 < additional.size() ? &servers[i + 1] : nullptr;
      servers[i].family = AF_INET;
      servers[i].addr.addr4 = additional[i].v4Address.sin_addr;
      servers[i].udp_port = ntohs(additional[i].v4Address.sin_port);
      servers[i].tcp_port = servers[i].udp_port;
   }
   const int serverStatus = ares_set_servers_ports(mChannel, servers.data());
   if (serverStatus != ARES_SUCCESS)
   {
      // A constructor that throws gets no destructor call, so the channel is released here.
      ares_destroy(mChannel);
      throw DnsStubException(Data("Failed to set DNS servers: ") + ares_strerror(serverStatus), __FILE__, __LINE__);
   }
}

DnsStub::~DnsStub()
{
   // ares_destroy answers every pending query with ARES_EDESTRUCTION; their sinks may be gone.
   mShuttingDown = true;
   ares_destroy(mChannel);
}

void DnsStub::setDnsTimeoutAndTries(int timeoutInSec, int numberOfTries)
{
   gDnsTimeoutSeconds.store(timeoutInSec);
   gDnsTries.store(numberOfTries);
}

void DnsStub::query(const Data& target, unsigned short rrType, DnsResultSink* sink)
{
   RESIP_LOG(Log::Debug, Subsystem::DNS, "DNS query of type " << rrType << " for " << target);
   // The resolver owns the query until it calls onAnswer, exactly once.
   auto pending = std::make_unique<Query>(Query{*this, target, rrType, sink});
   ares_query(mChannel, target.c_str(), ns_c_in, rrType, &DnsStub::onAnswer, pending.release());
}

void DnsStub::onAnswer(void* argument, int status, int, unsigned char* answer, int length)
{
   // Taking ownership first frees the Query on every return path, including the shutdown and
   // null-sink ones.
   const std::unique_ptr<Query> query(static_cast<Query*>(argument));
   if (query->stub.mShuttingDown || !query->sink)
   {
      return;
   }
   const bool answered = status == ARES_SUCCESS && answer && length > 0;
   // Any type other than SRV is parsed as an A answer.
   if (query->rrType == RR_SRV::getRRType())
   {
      deliver(*query->sink, answered ? parseSrvAnswer(query->target, answer, length)
                                     : failedResult<DnsSrvRecord>(query->target, status));
   }
   else
   {
      deliver(*query->sink, answered ? parseHostAnswer(query->target, answer, length)
                                     : failedResult<DnsHostRecord>(query->target, status));
   }
}

// ares_getsock returns the channel's sockets along with a bit mask of which ones want reading or
// writing; each wanted socket is added to the caller's set.
void DnsStub::buildFdSet(FdSet& fdset)
{
   ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
   const int bits = ares_getsock(mChannel, sockets, ARES_GETSOCK_MAXNUM);
   for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i)
   {
      if (ARES_GETSOCK_READABLE(bits, i))
      {
         fdset.setRead(sockets[i]);
      }
      if (ARES_GETSOCK_WRITABLE(bits, i))
      {
         fdset.setWrite(sockets[i]);
      }
   }
}

void DnsStub::process(FdSet& fdset)
{
   ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
   const int bits = ares_getsock(mChannel, sockets, ARES_GETSOCK_MAXNUM);
   for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i)
   {
      // A socket goes to c-ares only if the resolver wants it and select found it ready.
      const bool readable = ARES_GETSOCK_READABLE(bits, i) && fdset.readyToRead(sockets[i]);
      const bool writable = ARES_GETSOCK_WRITABLE(bits, i) && fdset.readyToWrite(sockets[i]);
      if (readable || writable)
      {
         ares_process_fd(mChannel, readable ? sockets[i] : ARES_SOCKET_BAD, writable ? sockets[i] : ARES_SOCKET_BAD);
      }
   }
   // Retries and time-outs that have fallen due.
   ares_process_fd(mChannel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

unsigned int DnsStub::getTimeTillNextProcessMS()
{
   // ares_timeout returns the smaller of longest and the next due retry, so with nothing pending
   // this reports 60000 ms, and a retry due in 1.5 s gives 1500.
   timeval longest{60, 0};
   timeval next{};
   const timeval* wait = ares_timeout(mChannel, &longest, &next);
   return static_cast<unsigned int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
}

}  // namespace resip
