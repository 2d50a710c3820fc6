// What the bridge's tests share: a bridge section built from key/value pairs, the process state that
// the RTP thread watches, and a run loop that drives bridges as the application does while reading
// the test tunnel server's events between passes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "service/ConfigSection.h"
#include "service/ProcessState.h"
#include "support/TestTunnelServer.h"

namespace bridgetest
{

using Keys = std::map<std::string, ovt::ValueList>;

// A configuration tree holding one section below "Bridge".
class BridgeSection
{
 public:
   BridgeSection(const std::string& name, const Keys& keys);
   const ovt::ConfigSection& section() const { return *bridgeSection; }

 private:
   ovt::ConfigSection root;
   ovt::ConfigSection* bridgeSection;
};

// The network namespace setup that support/run_in_namespace.sh made for this run; empty outside one.
std::string namespaceSetup();

// A UDP port on 127.0.0.1 that was free a moment ago (the system's choice, so within 1000..65534).
std::uint16_t freeUdpPort();

// A bridge "T" built from the smallest readable section (ID 1, a tunnel at 127.0.0.1:5000) with
// `changes` applied, and never started: no SIP stack, no tunnel, no thread.
std::unique_ptr<ovt::Bridge> makeUnstartedBridge(const Keys& changes = {});

// The keys of a plain bridge on loopback whose tunnel goes to `tunnelPort`; `changes` replace or add keys.
Keys loopbackBridgeKeys(std::uint16_t tunnelPort, const Keys& changes = {});

// Registers a process state for as long as it lives, so that RTP threads run until requestStop.
class RegisteredProcess
{
 public:
   RegisteredProcess();
   ~RegisteredProcess();
   RegisteredProcess(const RegisteredProcess&) = delete;
   RegisteredProcess& operator=(const RegisteredProcess&) = delete;
   void requestStop() { state.stopRequested = true; }

 private:
   ovt::ProcessState state;
};

// Drives the bridges as the run loop does (buildFdSet on each, one select, process on each), each wait
// capped at `capMs`, reading the server's events (when there is one) after every pass.
class BridgeRunLoop
{
 public:
   BridgeRunLoop(std::vector<ovt::Bridge*> bridges, tunneltest::TestTunnelServer* server, std::uint32_t capMs = 50);
   void pass();
   // Passes until `done` holds or `timeout` has passed; true when it holds.
   bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
   void runFor(std::chrono::milliseconds duration);

 private:
   std::vector<ovt::Bridge*> bridges;
   tunneltest::TestTunnelServer* server;
   std::uint32_t capMs;
};

}  // namespace bridgetest
