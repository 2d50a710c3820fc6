// The tunnel under test in a small run loop of its own, logging at DEBUG into a temporary file.
#include "TunnelDriver.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "resip/Log.h"
#include "service/TimedFdSet.h"

namespace tunneltls
{

std::string credential(const std::string& name)
{
   // SBC_SOURCE_DIR is a compile-time definition from the build.
   return std::string(SBC_SOURCE_DIR) + "/tests/peers/credentials/" + name;
}

TunnelDriver::TunnelDriver(std::uint16_t port, std::int32_t securityMode, const std::string& certificateFile,
                           const std::string& keyFile)
{
   char path[] = "/tmp/tunneltls-log-XXXXXX";
   // The file is only created to reserve a unique name; the log reopens it by path.
   const int fd = mkstemp(path);
   if (fd >= 0)
   {
      close(fd);
   }
   logPath = path;
   // Resetting first drops any earlier log setup before this file takes over, and the tunnel is
   // built after it so all its lines are captured.
   resip::Log::reset();
   resip::Log::initialize(resip::Log::File, resip::Log::Debug, "TarvokTunnel", logPath.c_str());

   const resip::Tuple local(resip::Data("0.0.0.0"), 0, resip::TCP);
   const resip::Tuple remote(resip::Data("127.0.0.1"), port, resip::TCP);
   tunnelTcp = std::make_unique<ovt::TunnelTcp>(recorder, local, remote, 7, 0x1234, resip::Data("tls-test"));
   tunnelTcp->init();
   tunnelTcp->connect();
   // Security is only applied for a nonzero mode, and only after connect has been called.
   if (securityMode != 0)
   {
      tunnelTcp->set_security(securityMode, certificateFile, keyFile);
   }
}

TunnelDriver::~TunnelDriver()
{
   // The tunnel is destroyed while the file log is still active, and only then is the file
   // removed.
   tunnelTcp.reset();
   resip::Log::reset();
   std::remove(logPath.c_str());
}

std::chrono::milliseconds TunnelDriver::pass()
{
   ++passCount;
   ovt::TimedFdSet fds;
   tunnelTcp->buildFdSet(fds);
   const auto before = std::chrono::steady_clock::now();
   // Unlike a capped loop, select waits the full timeout the tunnel asked for, so the measured
   // time shows that request.
   fds.selectResult = fds.fdSet.selectMilliSeconds(fds.timeoutMs);
   const auto waited = std::chrono::steady_clock::now() - before;
   tunnelTcp->process(fds);
   return std::chrono::duration_cast<std::chrono::milliseconds>(waited);
}

bool TunnelDriver::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, TestServer* server)
{
   const auto deadline = std::chrono::steady_clock::now() + timeout;
   while (std::chrono::steady_clock::now() < deadline)
   {
      // The server's events are read before each check of `done`, and once more after the
      // deadline, so late events still count. If `done` holds at once, no pass runs.
      if (server != nullptr)
      {
         server->poll();
      }
      if (done())
      {
         return true;
      }
      pass();
   }
   if (server != nullptr)
   {
      server->poll();
   }
   return done();
}

void TunnelDriver::runFor(std::chrono::milliseconds duration, TestServer* server)
{
   // A predicate that is never true, so passes run for the whole duration.
   runUntil([] { return false; }, duration, server);
}

std::string TunnelDriver::log() const
{
   std::ifstream file(logPath);
   std::ostringstream text;
   text << file.rdbuf();
   return text.str();
}

}  // namespace tunneltls
