/*
 * Helpers and fixture steps shared by the failover tests, built around one TunnelTcp and its
 * bridge. configure parses "[General]" lines into the fixture's ConfigSection and registers the
 * fixture's process as current; makeTunnel builds the tunnel toward a remote with its fqdn and
 * secondary points; pass and runUntil turn the run loop while the servers' events are pumped.
 * serverDo and expectEveryConnectionIntroduced read the servers' replies and first-packet reports.
 * TearDown undoes the process-wide state: the tunnel, the clock offset and the current process.
 */
#include "FailoverFixture.h"

#include <sstream>

#include "resip/ResipClock.h"

namespace failovertest
{

std::vector<std::string> serverArguments(const std::string& host, int port)
{
   // "--check-first-packet" makes the server report a "first_packet" event per connection, which
   // expectEveryConnectionIntroduced relies on.
   return {"--host", host, "--port", std::to_string(port), "--check-first-packet"};
}

std::string toHex(const std::string& bytes)
{
   static const char digits[] = "0123456789abcdef";
   std::string hex;
   for (const unsigned char byte : bytes)
   {
      // High nibble first, so the byte 0x4a gives "4a".
      hex += digits[byte >> 4];
      hex += digits[byte & 0x0F];
   }
   return hex;
}

std::size_t countStarting(const tunneldns::LogCapture& log, const std::string& prefix)
{
   std::size_t found = 0;
   for (const std::string& message : log.messages())
   {
      // compare is 0 only when the message begins with the whole prefix; a shorter message
      // compares unequal.
      found += message.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
   }
   return found;
}

void TunnelFailoverTest::TearDown()
{
   // The tunnel goes first, while its process registration and clock offset are still in place.
   tunnel.reset();
   resip::ResipClock::setOffsetForTesting(0);
   ovt::setCurrentProcess(nullptr);
}

void TunnelFailoverTest::configure(const std::string& generalLines)
{
   // The lines are placed under a "[General]" header so that they parse as that section.
   std::istringstream file("[General]\n" + generalLines);
   root.parse(file);
   process.configRoot = &root;
   // Both root and process are fixture members, so the registration holds until TearDown clears
   // it.
   ovt::setCurrentProcess(&process);
}

void TunnelFailoverTest::makeTunnel(const resip::Tuple& remote, const std::string& fqdn,
                                    const std::vector<std::string>& secondary, std::uint32_t passwordHash,
                                    const std::string& name)
{
   tunnel = std::make_unique<ovt::TunnelTcp>(bridge, resip::Tuple("127.0.0.1", 0, resip::V4, resip::TCP), remote, 7,
                                             passwordHash, resip::Data(name));
   tunnel->set_dest_fqdn(resip::Data(fqdn));
   if (!secondary.empty())
   {
      tunnel->set_secondary_cps(std::vector<resip::Data>(secondary.begin(), secondary.end()));
   }
}

void TunnelFailoverTest::pass()
{
   ovt::TimedFdSet fds;
   tunnel->buildFdSet(fds);
   // The tunnel's own wait is capped at 20 ms; if it asks for 1000 ms, the servers are still read
   // after 20 ms.
   fds.selectResult = fds.fdSet.selectMilliSeconds(std::min(fds.timeoutMs, 20u));
   tunnel->process(fds);
}

bool TunnelFailoverTest::serverDo(TestTunnelServer& server, const std::string& commandJson)
{
   const int id = server.post(commandJson);
   if (!tunnel)
   {
      // Before the tunnel exists only the server is read.
      for (int i = 0; i < 100 && !server.answered(id); ++i)
      {
         server.pump(50);
      }
      return server.answered(id);
   }
   return runUntil([&] { return server.answered(id); }, 5000);
}

void TunnelFailoverTest::expectEveryConnectionIntroduced(TestTunnelServer& server)
{
   const auto introduced = [&] {
      // Counts must match before checking each connection; a first packet still in flight would
      // show up as a miss.
      return server.eventsNamed("first_packet").size() == server.eventsNamed("connected").size();
   };
   ASSERT_TRUE(runUntil(introduced, 3000)) << server.eventsNamed("connected").size() << " connections, "
                                           << server.eventsNamed("first_packet").size() << " first packets";
   for (const Event& connection : server.eventsNamed("connected"))
   {
      const std::string& number = connection.at("conn");
      std::size_t found = 0;
      for (const Event& first : server.eventsNamed("first_packet"))
      {
         if (first.at("conn") == number)
         {
            ++found;
            // A valid first packet; otherwise the server's "problems" field is printed.
            EXPECT_EQ("true", first.at("valid")) << "connection " << number << ": " << first.at("problems");
         }
      }
      EXPECT_EQ(1u, found) << "first packets of connection " << number;
   }
}

void TunnelFailoverTest::setClockOffset(std::int64_t seconds)
{
   // Scaled by 1,000,000 before it is passed, so 60 becomes 60,000,000; 0 restores the real clock.
   resip::ResipClock::setOffsetForTesting(seconds * 1000000);
}

}  // namespace failovertest
