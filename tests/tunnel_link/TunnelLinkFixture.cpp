/*
 * Fixture that runs a TunnelTcp against the child test server, with the log redirected to a fresh
 * temporary file. SetUp needs the server to have reported its port, since the tunnel's remote
 * tuple is built from it. Tests then call connectTunnel, which runs init and then connect. After
 * that they drive everything through runUntil, which alternates one tunnel pass with a
 * non-blocking read of the server's events. TearDown destroys the tunnel before the log is reset.
 */
#include "TunnelLinkFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "resip/Log.h"
#include "resip/ResipClock.h"

namespace tunneltest
{

// Writes two lowercase digits per byte, high nibble first: byte 0x1F becomes "1f", and an empty
// input gives "".
std::string toHex(const std::string& bytes)
{
   static const char digits[] = "0123456789abcdef";
   std::string hex;
   for (const unsigned char byte : bytes)
   {
      hex += digits[byte >> 4];
      hex += digits[byte & 0x0F];
   }
   return hex;
}

void TunnelLinkTest::SetUp()
{
   ASSERT_TRUE(server.started()) << "the test tunnel server did not start";
   char path[] = "/tmp/tunnel-link-log-XXXXXX";
   // mkstemp fills in the XXXXXX in place and creates the file, so the name is taken. The
   // descriptor is closed because the log opens the path itself.
   const int fd = ::mkstemp(path);
   ASSERT_GE(fd, 0);
   ::close(fd);
   logPath = path;
   // The log is set up before the tunnel is built, so the tunnel's own lines from construction on
   // land in logPath.
   resip::Log::initialize(resip::Log::File, resip::Log::Debug, "TarvokTunnel", logPath.c_str());
   tunnel = std::make_unique<ovt::TunnelTcp>(bridge, resip::Tuple("127.0.0.1", 0, resip::V4, resip::TCP),
                                             resip::Tuple("127.0.0.1", server.port(), resip::V4, resip::TCP), 7,
                                             0x1234u, resip::Data("TestBridge"));
}

void TunnelLinkTest::TearDown()
{
   // The tunnel goes first, while the log still writes to the file, so its teardown lines are
   // kept.
   tunnel.reset();
   resip::ResipClock::setOffsetForTesting(0);
   resip::Log::reset();
   // Setting KEEP_TUNNEL_LOG leaves the file behind for inspection.
   if (!logPath.empty() && std::getenv("KEEP_TUNNEL_LOG") == nullptr)
   {
      ::unlink(logPath.c_str());
   }
}

void TunnelLinkTest::pass(unsigned capMs)
{
   ovt::TimedFdSet fds;
   tunnel->buildFdSet(fds);
   // With the tunnel asking for 1000 ms and the default cap of 50, select waits at most 50 ms, so
   // server events are read often.
   fds.selectResult = fds.fdSet.selectMilliSeconds(std::min(fds.timeoutMs, capMs));
   tunnel->process(fds);
}

void TunnelLinkTest::runFor(int milliseconds)
{
   runUntil([] { return false; }, milliseconds);
}

bool TunnelLinkTest::serverDo(const std::string& commandJson)
{
   const int id = server.post(commandJson);
   return runUntil([&] { return server.answered(id); }, 5000);
}

void TunnelLinkTest::connectTunnel()
{
   ASSERT_TRUE(tunnel->init());
   ASSERT_TRUE(tunnel->connect());
   // Needs exactly one connect on the bridge side and a "connected" event from the server.
   ASSERT_TRUE(runUntil([&] { return bridge.connects == 1 && !server.eventsNamed("connected").empty(); }, 5000))
      << "the tunnel did not connect";
   ASSERT_EQ(tunnel->getState(), ovt::TunnelState::Connected);
}

std::string TunnelLinkTest::logText() const
{
   std::ifstream file(logPath);
   std::ostringstream text;
   text << file.rdbuf();
   return text.str();
}

std::size_t TunnelLinkTest::countInLog(const std::string& text) const
{
   const std::string log = logText();
   std::size_t count = 0;
   // The search resumes after each match, so matches never overlap: "aa" in "aaaa" counts 2.
   for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
   {
      ++count;
   }
   return count;
}

}  // namespace tunneltest
