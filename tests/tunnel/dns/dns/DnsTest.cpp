// The DNS stub and the tunnel's resolver against real servers (see run_with_dns.sh): dnsmasq
// reached through the system's resolver configuration, and a crafted server on 127.0.0.1:5353 for
// exact answer orders, answers that change, bad answers and silence.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "resip/dns/DnsStub.h"
#include "resip/rutil/FdSet.h"
#include "resip/rutil/ResipClock.h"
#include "support/LogCapture.h"
#include "tunnel/dns/Dns.h"
#include "tunnel/dns/PointResolver.h"

namespace
{

using tunneltest::LogCapture;

resip::DnsStub::NameserverList craftedServer()
{
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_port = htons(5353);
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   return {resip::GenericIPAddress(address)};
}

// Formats an address as "a.b.c.d:port", with the port converted from network order.
std::string text(const sockaddr_in& address)
{
   char dotted[INET_ADDRSTRLEN] = {0};
   ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof(dotted));
   return std::string(dotted) + ":" + std::to_string(ntohs(address.sin_port));
}

std::vector<std::string> texts(const std::vector<sockaddr_in>& addresses)
{
   std::vector<std::string> result;
   for (const sockaddr_in& address : addresses)
   {
      result.push_back(text(address));
   }
   return result;
}

std::vector<std::string> texts(const std::vector<in_addr>& addresses)
{
   std::vector<std::string> result;
   for (const in_addr& address : addresses)
   {
      char dotted[INET_ADDRSTRLEN] = {0};
      ::inet_ntop(AF_INET, &address, dotted, sizeof(dotted));
      result.emplace_back(dotted);
   }
   return result;
}

// Records what the stub delivers, for the stub's own tests.
class RecordingSink : public resip::DnsResultSink
{
 public:
   // Other record types are only counted; the stub tests expect the count to stay zero.
   void onDnsResult(const resip::DNSResult<resip::DnsCnameRecord>&) override { ++others; }
   void onDnsResult(const resip::DNSResult<resip::DnsNaptrRecord>&) override { ++others; }
   void onDnsResult(const resip::DNSResult<resip::DnsAAAARecord>&) override { ++others; }
   void onDnsResult(const resip::DNSResult<resip::DnsSrvRecord>& result) override { srv.push_back(result); }
   void onDnsResult(const resip::DNSResult<resip::DnsHostRecord>& result) override { hosts.push_back(result); }

   std::vector<resip::DNSResult<resip::DnsSrvRecord>> srv;
   std::vector<resip::DNSResult<resip::DnsHostRecord>> hosts;
   int others = 0;
};

// Drives a stub until `done` holds or 5 s have passed.
template <class Done>
void drive(resip::DnsStub& stub, Done done)
{
   // Each pass waits at most 50 ms, so `done` is checked often until the 5 s deadline. A timeout
   // shows up later as a failed size assertion, not here.
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   while (!done() && std::chrono::steady_clock::now() < deadline)
   {
      resip::FdSet fdset;
      stub.buildFdSet(fdset);
      fdset.selectMilliSeconds(50);
      stub.process(fdset);
   }
}

// Moves the library's clock by `offset` microseconds once `delay` has passed, and back at the end.
class ClockJump
{
 public:
   // The thread sleeps in 10 ms steps until the delay ends or the object is destroyed, and then
   // sets the offset either way.
   ClockJump(std::chrono::milliseconds delay, std::int64_t offset)
      : mThread([this, delay, offset] {
           const auto until = std::chrono::steady_clock::now() + delay;
           while (!mStop && std::chrono::steady_clock::now() < until)
           {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
           }
           resip::ResipClock::setOffsetForTesting(offset);
        })
   {
   }
   // Stop, join and only then reset, so the reset always comes after the thread's own set and the
   // clock is left at zero offset.
   ~ClockJump()
   {
      mStop = true;
      mThread.join();
      resip::ResipClock::setOffsetForTesting(0);
   }

 private:
   // Atomic because it is written on the test thread and read on the jump thread.
   std::atomic<bool> mStop{false};
   std::thread mThread;
};

TEST(DnsStub, AnswersFromTheSystemsNameServersWithTheNameAsAsked)
{
   resip::DnsStub stub;
   RecordingSink sink;
   // The mixed-case name checks that the result's domain comes back exactly as asked.
   stub.lookup<resip::RR_A>("mIxEdcAsE.test", &sink);
   stub.lookup<resip::RR_SRV>("_zuvazuvuvoze._daz.tunnel.test", &sink);
   stub.lookup<resip::RR_A>("nowhere.test", &sink);
   // All three look-ups are in flight together, so results are told apart by domain and not by
   // arrival order.
   drive(stub, [&] { return sink.hosts.size() == 2 && sink.srv.size() == 1; });

   ASSERT_EQ(2u, sink.hosts.size());
   ASSERT_EQ(1u, sink.srv.size());
   for (const auto& result : sink.hosts)
   {
      if (result.domain == "mIxEdcAsE.test")
      {
         EXPECT_EQ(0, result.status);
         ASSERT_EQ(1u, result.records.size());
         EXPECT_EQ(resip::Data("10.0.0.9"), result.records[0].host());
      }
      else
      {
         EXPECT_EQ(resip::Data("nowhere.test"), result.domain);
         EXPECT_EQ(4, result.status) << "name not found";
         EXPECT_FALSE(result.msg.empty());
         EXPECT_TRUE(result.records.empty());
      }
   }
   EXPECT_EQ(resip::Data("_zuvazuvuvoze._daz.tunnel.test"), sink.srv[0].domain);
   EXPECT_EQ(0, sink.srv[0].status);
   EXPECT_EQ(2u, sink.srv[0].records.size());
   EXPECT_EQ(0, sink.others);
}

TEST(DnsStub, KeepsRecordsInAnswerOrder)
{
   // The records keep the order of the answer without sorting: the priority-5 target c stays
   // third.
   resip::DnsStub stub(craftedServer());
   RecordingSink sink;
   stub.lookup<resip::RR_SRV>("_zuvazuvuvoze._daz.order.test", &sink);
   stub.lookup<resip::RR_A>("b.order.test", &sink);
   drive(stub, [&] { return sink.srv.size() == 1 && sink.hosts.size() == 1; });

   ASSERT_EQ(1u, sink.srv.size());
   std::vector<std::string> targets;
   for (const resip::DnsSrvRecord& record : sink.srv[0].records)
   {
      targets.push_back(std::string(record.target().c_str()) + "/" + std::to_string(record.priority()) + "/" +
                        std::to_string(record.weight()) + "/" + std::to_string(record.port()));
   }
   EXPECT_EQ((std::vector<std::string>{"a.order.test/10/5/5001", "b.order.test/10/20/5002", "c.order.test/5/0/5003",
                                       "d.order.test/10/20/5004"}),
             targets);
   ASSERT_EQ(1u, sink.hosts.size());
   ASSERT_EQ(2u, sink.hosts[0].records.size());
   EXPECT_EQ(resip::Data("10.0.1.2"), sink.hosts[0].records[0].host());
   EXPECT_EQ(resip::Data("10.0.1.22"), sink.hosts[0].records[1].host());
}

TEST(DnsStub, ReportsBadAnswersAsErrors)
{
   const struct
   {
      const char* name;
      int status;
   } cases[] = {
      {"empty.test", 1},       // no records: no data
      {"badrecords.test", 10}, // an answer cut short: malformed reply
   };
   resip::DnsStub stub(craftedServer());
   RecordingSink sink;
   for (const auto& c : cases)
   {
      stub.lookup<resip::RR_A>(c.name, &sink);
   }
   // Both results are matched by name because their arrival order is not fixed.
   drive(stub, [&] { return sink.hosts.size() == 2; });
   ASSERT_EQ(2u, sink.hosts.size());
   for (const auto& c : cases)
   {
      bool seen = false;
      for (const auto& result : sink.hosts)
      {
         if (result.domain == c.name)
         {
            seen = true;
            EXPECT_EQ(c.status, result.status) << c.name;
            EXPECT_TRUE(result.records.empty()) << c.name;
         }
      }
      EXPECT_TRUE(seen) << c.name;
   }
}

TEST(DnsStub, DestructionDropsPendingLookupsSilently)
{
   RecordingSink sink;
   {
      // The stub is destroyed after a single pass with the look-up still pending; the sink, which
      // outlives it, must receive nothing.
      resip::DnsStub stub(craftedServer());
      stub.lookup<resip::RR_A>("silent.test", &sink);
      resip::FdSet fdset;
      stub.buildFdSet(fdset);
      fdset.selectMilliSeconds(20);
      stub.process(fdset);
   }
   EXPECT_TRUE(sink.hosts.empty());
}

class DnsResolver : public ::testing::Test
{
 protected:
   // Members are built in declaration order: the log capture exists before anything logs, and the
   // stub exists before `dns`, which is given it.
   LogCapture log;
   resip::DnsStub stub{craftedServer()};
   ovt::Dns dns{stub};
};

TEST_F(DnsResolver, OrdersSrvTargetsByPriorityThenWeight)
{
   std::vector<sockaddr_in> addresses;
   ASSERT_TRUE(dns.resolveSrv("_zuvazuvuvoze._daz.order.test", addresses)) << log.text();
   EXPECT_EQ((std::vector<std::string>{"10.0.1.3:5003", "10.0.1.2:5002", "10.0.1.22:5002", "10.0.1.4:5004",
                                       "10.0.1.1:5001"}),
             texts(addresses));
   EXPECT_TRUE(log.has("INFO", "[DNS] Resolving SRV records for _zuvazuvuvoze._daz.order.test"));
   // The brace in "[DNS}" is part of the logged text and must match exactly.
   EXPECT_TRUE(log.has("INFO", "[DNS} Got SRV record: target c.order.test:5003; priority=5, weight=0"));
   EXPECT_TRUE(log.has("INFO", "[DNS] Resolved host name b.order.test to [10.0.1.2,10.0.1.22]"));
   EXPECT_TRUE(log.has("DEBUG", "[DNS] Got DNS SRV result for _zuvazuvuvoze._daz.order.test: status = 0"));
   // The log order b before d confirms that equal priority and weight keep the answer order.
   EXPECT_LT(log.indexOf("[DNS} Got SRV record: target b.order.test:5002; priority=10, weight=20"),
             log.indexOf("[DNS} Got SRV record: target d.order.test:5004; priority=10, weight=20"));
}

TEST_F(DnsResolver, SkipsATargetThatDoesNotResolve)
{
   std::vector<sockaddr_in> addresses;
   // The target that fails to resolve is skipped and the remaining target's addresses are still
   // returned.
   ASSERT_TRUE(dns.resolveSrv("_zuvazuvuvoze._daz.deadfirst.test", addresses));
   EXPECT_EQ((std::vector<std::string>{"10.0.1.2:7002", "10.0.1.22:7002"}), texts(addresses));
   EXPECT_TRUE(log.has("WARNING", "[DNS] Failed to resolve host name missing.order.test; errcode=4"));
   EXPECT_TRUE(log.has("WARNING", "[DNS] Failed to resolve IP address of missing.order.test"));
}

TEST_F(DnsResolver, ReturnsOnlyTheRecordsOfItsOwnResolution)
{
   std::vector<sockaddr_in> first;
   // The later resolutions must not pick up records left over from this one; the third call must
   // give the same list as the first.
   ASSERT_TRUE(dns.resolveSrv("_zuvazuvuvoze._daz.order.test", first));
   std::vector<sockaddr_in> second;
   ASSERT_TRUE(dns.resolveSrv("_zuvazuvuvoze._daz.other.test", second));
   EXPECT_EQ((std::vector<std::string>{"10.0.1.5:6001"}), texts(second));
   std::vector<sockaddr_in> again;
   ASSERT_TRUE(dns.resolveSrv("_zuvazuvuvoze._daz.order.test", again));
   EXPECT_EQ(texts(first), texts(again));
}

TEST_F(DnsResolver, FailedSrvLookUpsReturnFalseWithTheirErrorCode)
{
   const struct
   {
      const char* name;
      const char* line;
   } cases[] = {
      {"_zuvazuvuvoze._daz.unknown.test", "[DNS] Failed to retrieve SRV records for _zuvazuvuvoze._daz.unknown.test; errcode=4"},
      {"_zuvazuvuvoze._daz.empty.test", "[DNS] Failed to retrieve SRV records for _zuvazuvuvoze._daz.empty.test; errcode=1"},
   };
   for (const auto& c : cases)
   {
      std::vector<sockaddr_in> addresses;
      EXPECT_FALSE(dns.resolveSrv(c.name, addresses)) << c.name;
      // A failed SRV look-up leaves the output empty.
      EXPECT_TRUE(addresses.empty()) << c.name;
      EXPECT_TRUE(log.has("WARNING", c.line)) << log.text();
   }
}

TEST_F(DnsResolver, AllTargetsDeadStillSucceedsWithNothing)
{
   std::vector<sockaddr_in> addresses;
   // The SRV look-up itself succeeded, so the result is true even though no target resolved.
   EXPECT_TRUE(dns.resolveSrv("_zuvazuvuvoze._daz.alldead.test", addresses));
   EXPECT_TRUE(addresses.empty());
}

TEST_F(DnsResolver, CachesSuccessfulHostAnswersForGood)
{
   std::vector<in_addr> first;
   ASSERT_TRUE(dns.resolveHost("counter.test", first));
   // The vector starts with one address, and the cached answer is appended after it, so it is
   // found at index 1.
   std::vector<in_addr> second{in_addr{htonl(0x01020304)}};
   ASSERT_TRUE(dns.resolveHost("counter.test", second));
   ASSERT_EQ(1u, first.size());
   ASSERT_EQ(2u, second.size()) << "appended, not replaced";
   EXPECT_EQ(texts(first)[0], texts(second)[1]);
   EXPECT_EQ(1u, log.count("[DNS] Found in cache"));
   // A single A result in the log shows that the second call was served from the cache.
   EXPECT_EQ(1u, log.count("[DNS] Got DNS A result for counter.test: status = 0")) << "one query only";

   // The server's data has moved on meanwhile: a fresh resolver sees it, the cache does not.
   ovt::Dns fresh(stub);
   // The new resolver starts with an empty cache and asks the server, whose answer for
   // counter.test has changed since.
   std::vector<in_addr> fromServer;
   ASSERT_TRUE(fresh.resolveHost("counter.test", fromServer));
   EXPECT_NE(texts(first), texts(fromServer));
}

TEST_F(DnsResolver, QueriesAFailedHostNameAgain)
{
   std::vector<in_addr> addresses;
   // Failures are not cached: both calls query the server and each logs its own failure.
   EXPECT_FALSE(dns.resolveHost("unknown.test", addresses));
   EXPECT_FALSE(dns.resolveHost("unknown.test", addresses));
   EXPECT_EQ(2u, log.count("[DNS] Failed to resolve host name unknown.test; errcode=4"));
   EXPECT_EQ(0u, log.count("[DNS] Found in cache"));
}

TEST_F(DnsResolver, SurvivesGarbageTruncatedAndOverlongAnswers)
{
   // The name exceeds DNS's 255-byte limit on a name, and the label its 63-byte limit on a label;
   // both must fail with no addresses.
   const std::string longName = std::string(300, 'x') + ".test";
   const std::string overlongLabel = std::string(70, 'y') + ".test";
   for (const std::string& name : {std::string("badrecords.test"), std::string("truncated.test"), longName, overlongLabel})
   {
      std::vector<in_addr> addresses;
      EXPECT_FALSE(dns.resolveHost(name.c_str(), addresses)) << name;
      EXPECT_TRUE(addresses.empty());
   }
   EXPECT_TRUE(log.has("WARNING", "[DNS] Failed to resolve host name badrecords.test; errcode=10")) << log.text();

   // A reply that matches no question is dropped by the resolver: the wait runs out.
   ClockJump jump(std::chrono::milliseconds(300), 11 * 1000 * 1000);
   // The clock jumps 11 s after 300 ms, so the 10 s wait ends without taking real time.
   std::vector<in_addr> addresses;
   EXPECT_FALSE(dns.resolveHost("garbage.test", addresses));
   EXPECT_TRUE(log.has("WARNING", "[DNS] Got no answer during 10 sec., host resolution failed"));
}

TEST_F(DnsResolver, GivesUpAfterTenSecondsWithoutAnswer)
{
   const struct
   {
      const char* name;
      bool srv;
      std::int64_t offset;
      const char* line;
   } cases[] = {
      {"silent.test", false, 10'200'000, "[DNS] Got no answer during 10 sec., host resolution failed"},
      {"_zuvazuvuvoze._daz.silent.test", true, 10'200'000, "[DNS] Got no answer during 10 sec., SRV resolution failed"},
      // A clock set back makes the elapsed time huge: the wait ends at once.
      {"silent2.test", false, -5'000'000, "[DNS] Got no answer during 10 sec., host resolution failed"},
   };
   for (const auto& c : cases)
   {
      // The log accumulates over the cases, so each case must add exactly one more line.
      const std::size_t before = log.count(c.line);
      const auto started = std::chrono::steady_clock::now();
      {
         // The jump is scoped to one call; its destructor resets the offset before the next case
         // starts.
         ClockJump jump(std::chrono::milliseconds(300), c.offset);
         std::vector<sockaddr_in> srv;
         std::vector<in_addr> host;
         EXPECT_FALSE(c.srv ? dns.resolveSrv(c.name, srv) : dns.resolveHost(c.name, host)) << c.name;
      }
      // Finishing in under 3 s of real time shows that the jumped clock, not real time, ended the
      // wait.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << c.name;
      EXPECT_EQ(before + 1, log.count(c.line)) << c.name << "\n" << log.text();
   }
}

TEST_F(DnsResolver, AnswerAfterTheTimeOutFindsNoEntry)
{
   {
      ClockJump jump(std::chrono::milliseconds(100), 11 * 1000 * 1000);
      std::vector<in_addr> addresses;
      // late.test gives up after the 100 ms jump, and its answer arrives afterwards.
      EXPECT_FALSE(dns.resolveHost("late.test", addresses));
   }
   // The late answer comes in while another look-up drives the stub; it must change nothing.
   std::this_thread::sleep_for(std::chrono::milliseconds(600));
   std::vector<in_addr> addresses;
   // Driving the stub for this look-up delivers the late answer. It is logged as a DEBUG result,
   // but since no entry waits for it, no failure is logged.
   ASSERT_TRUE(dns.resolveHost("a.order.test", addresses));
   EXPECT_TRUE(log.has("DEBUG", "[DNS] Got DNS A result for late.test: status = 4")) << log.text();
   EXPECT_EQ(0u, log.count("[DNS] Failed to resolve host name late.test; errcode=4"));
}

TEST_F(DnsResolver, OtherRecordTypesAreLoggedAsErrors)
{
   resip::DNSResult<resip::DnsCnameRecord> cname;
   cname.status = 3;
   cname.msg = "Server failure";
   // Calling the handlers directly with hand-made results: each logs a WARNING with its status and
   // message. The NAPTR result keeps status 0 and an empty message.
   dns.onDnsResult(cname);
   resip::DNSResult<resip::DnsAAAARecord> aaaa;
   aaaa.status = 1;
   aaaa.msg = "No data";
   dns.onDnsResult(aaaa);
   resip::DNSResult<resip::DnsNaptrRecord> naptr;
   naptr.msg = "";
   dns.onDnsResult(naptr);
   EXPECT_TRUE(log.has("WARNING", "DNS error(3): Server failure"));
   EXPECT_TRUE(log.has("WARNING", "DNS error(1): No data"));
   EXPECT_TRUE(log.has("WARNING", "DNS error(0): "));
}

// Name points through the process's own resolver, which reads the system's configuration.
class NamePoint : public ::testing::Test
{
 protected:
   // There is no stub here: resolveNamePoint goes through the process's own resolver.
   LogCapture log;
};

TEST_F(NamePoint, SrvRecordDecidesAddressAndPort)
{
   resip::Tuple remote(resip::Data("0.0.0.0"), 5000, resip::V4);
   ASSERT_TRUE(ovt::resolveNamePoint("tunnel.test", remote)) << log.text();
   EXPECT_EQ(resip::Data("10.0.0.5"), remote.presentationFormat());
   EXPECT_EQ(6000, remote.getPort());
   EXPECT_EQ(resip::TCP, remote.getType());
   EXPECT_TRUE(log.has("NOTICE", "Trying to resolve tunnel connection to destination's FQDN tunnel.test"));
   EXPECT_EQ(0u, log.count("Trying to resolve IP for host name tunnel.test"));
}

TEST_F(NamePoint, FallsBackToTheHostOnlyWithAConfiguredPort)
{
   // With port 0, a failed SRV look-up has no host fallback, and the port stays 0.
   resip::Tuple withoutPort(resip::Data("0.0.0.0"), 0, resip::V4);
   EXPECT_FALSE(ovt::resolveNamePoint("plain.test", withoutPort));
   EXPECT_TRUE(log.has("ERR", "Failed to resolved DNS SRV record for tunnel connection to plain.test"));
   EXPECT_EQ(0u, log.count("Trying to resolve IP for host name plain.test"));
   EXPECT_EQ(0, withoutPort.getPort());

   // With a configured port, the A-record fallback supplies the address and the port is kept.
   resip::Tuple withPort(resip::Data("0.0.0.0"), 5090, resip::V4);
   ASSERT_TRUE(ovt::resolveNamePoint("plain.test", withPort)) << log.text();
   EXPECT_EQ(resip::Data("10.0.0.7"), withPort.presentationFormat());
   EXPECT_EQ(5090, withPort.getPort());
   EXPECT_TRUE(log.has("NOTICE", "Trying to resolve IP for host name plain.test"));

   resip::Tuple unknown(resip::Data("0.0.0.0"), 5090, resip::V4);
   EXPECT_FALSE(ovt::resolveNamePoint("unknown.test", unknown));
   EXPECT_TRUE(log.has("ERR", "Failed to resolve host name unknown.test"));
}

TEST_F(NamePoint, SrvWithoutUsableTargetIsNotFallenBackFrom)
{
   resip::Tuple remote(resip::Data("0.0.0.0"), 5090, resip::V4);
   // The SRV record exists but none of its targets resolves, so resolution fails without a host
   // fallback even though a port is configured.
   EXPECT_FALSE(ovt::resolveNamePoint("nohost.test", remote));
   EXPECT_TRUE(log.has("CRIT", "DNS SRV resolution for tunnel connection to nohost.test has returned empty list of IPs!"))
      << log.text();
   EXPECT_EQ(0u, log.count("Trying to resolve IP for host name nohost.test"));
}

}  // namespace
