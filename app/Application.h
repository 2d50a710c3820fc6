// The process: reads the command line and the configuration file, starts logging, builds and starts one
// bridge per child section of "Bridge" (in byte order of the names), then drives every bridge from one
// select loop until a stop is requested, stops them, and tears everything down.
//   start -> run (console) or startService (service) -> tearDown
// One Application exists per process; `setInstance` publishes it, and with it the process state the
// lower layers read (configuration root, stop flags).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/AppConfig.h"
#include "service/ProcessState.h"
#include "service/TimedFdSet.h"
#include "app/ManagedBridge.h"

namespace ovt
{

class Application
{
 public:
   // The local host name; throws when the system cannot report it.
   using HostNameLookup = std::function<std::string()>;

   explicit Application(BridgeFactory bridgeFactory, HostNameLookup hostNameLookup = HostNameLookup());
   ~Application();
   Application(const Application&) = delete;
   Application& operator=(const Application&) = delete;

   static Application* instance();
   // Publishes the application (null withdraws it) together with its process state.
   static void setInstance(Application* application);

   // Start-up with the arguments after the program name. True when at least one bridge was started.
   // Service mode that no service manager asked for is refused (and logged) before any bridge is built.
   bool start(const std::vector<std::string>& arguments);
   // Passes until a stop is requested, then stops every bridge and sets `finished`.
   void run();
   // One pass: every bridge adds its sockets, one select, every bridge does its work.
   void runOnce();
   // Stops every bridge in list order; only once a stop has been requested.
   void stopBridges();
   // Destroys the bridges first to last, then the configuration.
   void tearDown();

   void requestStop() { mState.stopRequested = true; }
   bool stopRequested() const { return mState.stopRequested; }
   bool finished() const { return mState.finished; }
   // Valid until tearDown.
   const AppConfig& config() const { return *mConfig; }
   std::size_t bridgeCount() const { return mBridges.size(); }

 private:
   void logLocalHostName() const;
   void buildBridges();
   void buildBridge(const ConfigSection& section);

   ProcessState mState;
   std::unique_ptr<AppConfig> mConfig;
   std::vector<std::unique_ptr<ManagedBridge>> mBridges;
   BridgeFactory mBridgeFactory;
   HostNameLookup mHostNameLookup;
};

// The whole life of the process: start-up, the run loop on this thread (console mode) or the service,
// and the tear-down. Returns the exit code: 1 when start-up fails or the service cannot be started, 0
// otherwise.
int runProcess(int argc, char** argv, BridgeFactory bridgeFactory);

}  // namespace ovt
