/*
 * Builds what the bridge tests need: a configuration section made from key/value pairs, a free
 * loopback UDP port, a registered process state, and a loop that drives bridges through passes.
 * Both key builders start from fixed defaults and let the caller's changes replace or add whole
 * keys. Each pass of BridgeRunLoop calls buildFdSet on every bridge, makes one select, calls
 * process on every bridge, and then pumps the test tunnel server. The loop holds raw pointers, so
 * the bridges and the server must outlive it.
 */
#include "BridgeHarness.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace bridgetest
{

// The section lives inside `root`, which this object owns, so the pointer holds only as long as
// the BridgeSection does.
BridgeSection::BridgeSection(const std::string& name, const Keys& keys)
    : bridgeSection(&root.createPath("Bridge/" + name))
{
   for (const auto& key : keys)
   {
      bridgeSection->setValues(key.first, key.second);
   }
}

std::string namespaceSetup()
{
   const char* setup = std::getenv("BRIDGE_NAMESPACE");
   // An unset variable gives an empty string.
   return setup == nullptr ? std::string() : std::string(setup);
}

std::uint16_t freeUdpPort()
{
   // The zeroed address asks for port 0, so bind lets the system pick a port and getsockname reads
   // it back. The probe is closed before returning, so the port may be taken again.
   const int probe = socket(AF_INET, SOCK_DGRAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof(address);
   const bool found = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
   if (probe >= 0)
   {
      close(probe);
   }
   if (!found)
   {
      throw std::runtime_error("no free UDP port on 127.0.0.1");
   }
   return ntohs(address.sin_port);
}

std::unique_ptr<ovt::Bridge> makeUnstartedBridge(const Keys& changes)
{
   Keys keys = {{"ID", {"1"}}, {"Password", {"secret"}}, {"TunnelAddr", {"127.0.0.1"}}, {"TunnelPort", {"5000"}}};
   for (const auto& change : changes)
   {
      // A change replaces the key's whole value list or adds a new key.
      keys[change.first] = change.second;
   }
   const BridgeSection section("T", keys);
   return std::make_unique<ovt::Bridge>(section.section());
}

Keys loopbackBridgeKeys(std::uint16_t tunnelPort, const Keys& changes)
{
   Keys keys = {{"ID", {"4660"}},
                {"Password", {"secret"}},
                {"TunnelAddr", {"127.0.0.1"}},
                {"TunnelPort", {std::to_string(tunnelPort)}},
                {"SecurityMode", {"0"}},
                {"PbxSipIP", {"127.0.0.1"}},
                {"PbxSipPort", {"5060"}},
                {"LocalSipAddr", {"127.0.0.1"}},
                {"LocalSipPort", {std::to_string(freeUdpPort())}},
                {"NumRtpPorts", {"4"}}};
   for (const auto& change : changes)
   {
      keys[change.first] = change.second;
   }
   return keys;
}

// The state's address is registered for this object's lifetime, and the destructor clears it.
RegisteredProcess::RegisteredProcess() { ovt::setCurrentProcess(&state); }

RegisteredProcess::~RegisteredProcess() { ovt::setCurrentProcess(nullptr); }

BridgeRunLoop::BridgeRunLoop(std::vector<ovt::Bridge*> driven, tunneltest::TestTunnelServer* watched,
                             std::uint32_t capMs_)
    : bridges(std::move(driven)), server(watched), capMs(capMs_)
{
}

void BridgeRunLoop::pass()
{
   ovt::TimedFdSet fdSet;
   // The cap is set before the bridges add their descriptors.
   fdSet.lowerTimeout(capMs);
   for (ovt::Bridge* bridge : bridges)
   {
      bridge->buildFdSet(fdSet);
   }
   fdSet.select();
   for (ovt::Bridge* bridge : bridges)
   {
      bridge->process(fdSet);
   }
   if (server != nullptr)
   {
      // The server is pumped with 0 after every pass.
      server->pump(0);
   }
}

bool BridgeRunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
   const auto deadline = std::chrono::steady_clock::now() + timeout;
   // done is checked before the first pass, so a condition that already holds returns true with no
   // pass. The deadline is checked before every pass after that.
   while (!done())
   {
      if (std::chrono::steady_clock::now() >= deadline)
      {
         return false;
      }
      pass();
   }
   return true;
}

void BridgeRunLoop::runFor(std::chrono::milliseconds duration)
{
   const auto deadline = std::chrono::steady_clock::now() + duration;
   // Passes run until the duration ends, whatever they do.
   while (std::chrono::steady_clock::now() < deadline)
   {
      pass();
   }
}

}  // namespace bridgetest
