/*
 * Runs the application's life around an owned configuration and a list of bridges. The constructor
 * points the shared process state at the configuration root. `start` loads the configuration,
 * refuses service mode that cannot be served, then builds bridges through the injected factory.
 * `run` repeats `runOnce` until the stop flag is set, then stops the bridges and marks the state
 * finished. `tearDown` destroys bridges before the configuration. The published instance is one
 * atomic pointer, and `setInstance` hands its state to `setCurrentProcess`.
 */
#include "app/Application.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "resip/rutil/BaseException.h"
#include "resip/rutil/DnsUtil.h"
#include "service/Logging.h"
#include "app/Service.h"

namespace ovt
{

namespace
{
// Atomic because the signal handler and the service control handler read it from outside the main
// loop.
std::atomic<Application*> theInstance{nullptr};

std::string systemHostName() { return std::string(resip::DnsUtil::getLocalHostName().c_str()); }
}  // namespace

Application::Application(BridgeFactory bridgeFactory, HostNameLookup hostNameLookup)
   : mConfig(std::make_unique<AppConfig>()),
     mBridgeFactory(std::move(bridgeFactory)),
     mHostNameLookup(hostNameLookup ? std::move(hostNameLookup) : HostNameLookup(systemHostName))
{
   // Cleared in `tearDown` before the configuration is reset, so readers of the process state
   // never hold a freed root.
   mState.configRoot = &mConfig->root;
}

Application::~Application()
{
   // Safe after an earlier `tearDown`: the list is already empty and resetting a null
   // configuration does nothing.
   tearDown();
   // Withdraws the published instance only if it is still this one, so an application published
   // later stays in place.
   if (instance() == this)
   {
      setInstance(nullptr);
   }
}

Application* Application::instance() { return theInstance.load(); }

void Application::setInstance(Application* application)
{
   theInstance.store(application);
   setCurrentProcess(application != nullptr ? &application->mState : nullptr);
}

bool Application::start(const std::vector<std::string>& arguments)
{
   if (!arguments.empty())
   {
      std::printf("argument = %s\n", arguments.front().c_str());
      std::fflush(stdout);
   }
   if (!mConfig->load(arguments))
   {
      return false;
   }
   // Service mode that cannot be served is refused before any bridge binds a port or connects.
   if (!mConfig->consoleMode && !serviceCanStart())
   {
      return false;
   }
   logLocalHostName();
   buildBridges();
   return !mBridges.empty();
}

void Application::logLocalHostName() const
{
   // The name is only logged: a system that cannot tell it is no reason to stop start-up.
   try
   {
      const std::string hostName = mHostNameLookup();
      OVT_LOG(LogLevel::Info, "Local host name: " << hostName);
   }
   catch (const std::exception& error)
   {
      OVT_LOG(LogLevel::Err, "Local host name not available: " << error.what());
   }
}

void Application::buildBridges()
{
   const ConfigSection* bridgeSection = mConfig->root.find("Bridge");
   if (bridgeSection == nullptr)
   {
      OVT_LOG(LogLevel::Crit, "No bridge(s) defined in config!\n");
      return;
   }
   if (bridgeSection->children().empty())
   {
      OVT_LOG(LogLevel::Err, "No bridge is configured: each bridge is a section below [Bridge], such as "
                             "[Bridge/Office], and [Bridge] has none");
      return;
   }
   // Building starts only after every child name has been collected.
   std::vector<std::string> names;
   for (const auto& child : bridgeSection->children())
   {
      names.push_back(child.first);
   }
   for (const std::string& name : names)
   {
      // Looked up by path as configured: an unnamed child (from "[Bridge//x]") names "Bridge" itself.
      if (const ConfigSection* section = bridgeSection->find(name))
      {
         buildBridge(*section);
      }
   }
}

void Application::buildBridge(const ConfigSection& section)
{
   // A bridge whose construction or start throws is skipped like one whose start fails: it must not
   // stay in the list and be driven half-started.
   const std::size_t bridgesBefore = mBridges.size();
   try
   {
      // A factory that returns null is dropped below, just like a bridge whose start fails.
      mBridges.push_back(mBridgeFactory(section));
      if (!mBridges.back() || !mBridges.back()->start())
      {
         mBridges.pop_back();
      }
   }
   catch (const std::exception& error)
   {
      // Drops a bridge already pushed when its start throws. With two bridges built, a third that
      // throws leaves the list at two.
      mBridges.resize(bridgesBefore);
      OVT_LOG(LogLevel::Err,
              "Failed to build bridge by config " << section.fullName() << "\n" << "Error: " << error.what() << "\n");
   }
   catch (...)
   {
      mBridges.resize(bridgesBefore);
      OVT_LOG(LogLevel::Err,
              "Failed to build bridge by config " << section.fullName() << "\n" << "Error: Unknown" << "\n");
   }
}

void Application::run()
{
   // Checked only between passes, so a stop takes effect once the current select and processing
   // return.
   while (!mState.stopRequested)
   {
      try
      {
         runOnce();
      }
      catch (const resip::BaseException& error)
      {
         OVT_LOG(LogLevel::Crit, "* Exception caught: " << error.getMessage());
      }
      catch (const std::exception& error)
      {
         OVT_LOG(LogLevel::Crit, "* Exception caught: " << error.what());
      }
      catch (...)
      {
         OVT_LOG(LogLevel::Crit, "* Exception caught: Unknown");
      }
   }
   stopBridges();
   OVT_LOG(LogLevel::Notice, "** Main thread exits.");
   // Set last because the service control handler waits for it before reporting stopped, and by
   // then every bridge has stopped.
   mState.finished = true;
}

void Application::runOnce()
{
   TimedFdSet fdSet;
   for (const auto& bridge : mBridges)
   {
      bridge->buildFdSet(fdSet);
   }
   fdSet.select();
   for (const auto& bridge : mBridges)
   {
      bridge->process(fdSet);
   }
}

void Application::stopBridges()
{
   for (const auto& bridge : mBridges)
   {
      bridge->stop();
   }
}

void Application::tearDown()
{
   for (auto& bridge : mBridges)
   {
      // Resets each bridge in list order, first to last; `clear` alone does not promise an order.
      bridge.reset();
   }
   mBridges.clear();
   mState.configRoot = nullptr;
   mConfig.reset();
}

}  // namespace ovt
