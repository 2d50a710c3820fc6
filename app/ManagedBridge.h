// What the application needs of a bridge: built from its configuration section (the constructor may
// throw a std::exception when the section is unusable), started once, driven once per pass of the run
// loop, stopped once after a stop has been requested, destroyed in the tear-down. The application holds
// bridges through this interface, so the run loop does not depend on the bridge layer and tests can
// drive it with a small stand-in; `makeBridgeFactory<ovt::Bridge>()` fits the real bridge in.
#pragma once

#include <functional>
#include <memory>

#include "service/ConfigSection.h"
#include "service/TimedFdSet.h"

namespace ovt
{

class ManagedBridge
{
 public:
   virtual ~ManagedBridge() = default;

   // False after the bridge has logged its own failure; it is then destroyed and dropped.
   virtual bool start() = 0;
   virtual void buildFdSet(TimedFdSet& fdSet) = 0;
   virtual void process(TimedFdSet& fdSet) = 0;
   virtual void stop() = 0;
};

// Builds one bridge from its section; throws a std::exception when the section is unusable.
using BridgeFactory = std::function<std::unique_ptr<ManagedBridge>(const ConfigSection& section)>;

// Holds a bridge class that has the four operations without deriving from ManagedBridge.
template <typename BridgeType>
class BridgeAdapter final : public ManagedBridge
{
 public:
   explicit BridgeAdapter(const ConfigSection& section) : mBridge(section) {}

   bool start() override { return mBridge.start(); }
   void buildFdSet(TimedFdSet& fdSet) override { mBridge.buildFdSet(fdSet); }
   void process(TimedFdSet& fdSet) override { mBridge.process(fdSet); }
   void stop() override { mBridge.stop(); }

 private:
   BridgeType mBridge;
};

template <typename BridgeType>
BridgeFactory makeBridgeFactory()
{
   return [](const ConfigSection& section) -> std::unique_ptr<ManagedBridge> {
      return std::make_unique<BridgeAdapter<BridgeType>>(section);
   };
}

}  // namespace ovt
