// Passes are as short as the tunnel or the cap allows; the servers are read without waiting.
#include "support/TunnelRunLoop.h"

#include <algorithm>
#include <stdexcept>

#include "service/TimedFdSet.h"

namespace tunneltest
{

// `tunnel` is bound to the holder rather than to a tunnel. This way each pass sees whatever tunnel
// the test has created or reset since construction.
TunnelRunLoop::TunnelRunLoop(const std::unique_ptr<ovt::TunnelTcp>& tunnelHolder, std::uint32_t passCapMs,
                             FirstCheck first)
   : tunnel(tunnelHolder), passCap(passCapMs), firstCheck(first)
{
}

void TunnelRunLoop::pass(std::uint32_t capMs)
{
   if (!tunnel)
   {
      throw std::logic_error("no tunnel to drive");
   }
   ++passCount;
   ovt::TimedFdSet fds;
   tunnel->buildFdSet(fds);
   // The wait is the smaller of the tunnel's own timeout and the cap. For example, if the tunnel
   // asks for 5000 ms and the cap is 50, select waits at most 50 ms. Its result goes into `fds` so
   // that process can act on what became ready.
   fds.selectResult = fds.fdSet.selectMilliSeconds(std::min(fds.timeoutMs, capMs));
   tunnel->process(fds);
}

bool TunnelRunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
   const auto deadline = std::chrono::steady_clock::now() + timeout;
   const auto expired = [&] { return std::chrono::steady_clock::now() >= deadline; };
   // With AfterOnePass, `done` is first asked only after a pass has run. When the deadline has
   // already passed (a timeout of 0), no pass runs at all.
   if (firstCheck == FirstCheck::AfterOnePass && !expired())
   {
      pass();
   }
   // Bounded by the deadline: every turn but the last makes one pass.
   for (;;)
   {
      // The watched servers are read after each pass, so events caused by that pass are visible to
      // `done`.
      readServers();
      if (done())
      {
         return true;
      }
      if (expired())
      {
         return false;
      }
      pass();
   }
}

void TunnelRunLoop::runFor(std::chrono::milliseconds duration)
{
   runUntil([] { return false; }, duration);
}

bool TunnelRunLoop::serverDo(TestTunnelServer& server, const std::string& commandJson,
                             std::chrono::milliseconds timeout)
{
   const int id = server.post(commandJson);
   // Without a tunnel, the server's own blocking wait is used. With a tunnel, the tunnel keeps
   // running, since the answer may depend on its traffic.
   if (!tunnel)
   {
      return server.waitForAnswer(id, timeout);
   }
   return runUntil(
      [&] {
         // The server is pumped here as well, because it need not be among the watched servers.
         server.pump();
         return server.answered(id);
      },
      timeout);
}

void TunnelRunLoop::readServers()
{
   for (TestTunnelServer* server : servers)
   {
      server->pump();
   }
}

}  // namespace tunneltest
