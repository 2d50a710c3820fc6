// A stand-in for the bridge, driven by keys of its configuration section, for tests of start-up, the
// run loop and the service without the bridge layer:
//   Throw = 1           the constructor throws a std::runtime_error
//   FailStart = 1       start returns false
//   ThrowInStart = 1    start throws a std::runtime_error
//   TimeoutMs = n       buildFdSet lowers the pass's timeout to n
//   ThrowInPass = kind  process throws on the first pass: resip, std or other
//   StopAfterPasses = n process requests the stop of the process after its n-th pass
//   ReadyPipe = 1       buildFdSet adds the read end of a pipe that holds one byte
// Every step is logged at NOTICE ("stand-in [Bridge/x] started") and noted in a journal.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "resip/BaseException.h"
#include "service/ConfigSection.h"
#include "service/Logging.h"
#include "service/ProcessState.h"
#include "service/TimedFdSet.h"
#include "app/ManagedBridge.h"

namespace testsupport
{

class Journal
{
 public:
   static Journal& instance()
   {
      static Journal journal;
      return journal;
   }

   void note(const std::string& entry)
   {
      std::lock_guard<std::mutex> lock(mMutex);
      mEntries.push_back(entry);
   }

   std::vector<std::string> entries()
   {
      std::lock_guard<std::mutex> lock(mMutex);
      return mEntries;
   }

   std::size_t count(const std::string& entry)
   {
      std::lock_guard<std::mutex> lock(mMutex);
      std::size_t found = 0;
      for (const std::string& e : mEntries)
      {
         found += e == entry ? 1 : 0;
      }
      return found;
   }

   void clear()
   {
      std::lock_guard<std::mutex> lock(mMutex);
      mEntries.clear();
   }

 private:
   std::mutex mMutex;
   std::vector<std::string> mEntries;
};

RESIP_EXCEPTION(StandInException, "StandInException");

// Not derived from ManagedBridge: it enters the application through the same adapter as the real
// bridge.
class StandInBridge
{
 public:
   explicit StandInBridge(const ovt::ConfigSection& section)
      : mName(section.fullName()),
        mFailStart(section.values("FailStart") != nullptr),
        mThrowInStart(section.values("ThrowInStart") != nullptr),
        mTimeoutMs(std::strtoul(ovt::firstValue(section, "TimeoutMs", "0").c_str(), nullptr, 10)),
        mThrowInPass(ovt::firstValue(section, "ThrowInPass", "")),
        mStopAfterPasses(std::strtoul(ovt::firstValue(section, "StopAfterPasses", "0").c_str(), nullptr, 10)),
        mReadyPipe(section.values("ReadyPipe") != nullptr)
   {
      if (section.values("Throw") != nullptr)
      {
         throw std::runtime_error("bad value in " + mName);
      }
      record("built");
      if (mReadyPipe && ::pipe(mPipe) == 0)
      {
         const char byte = 'x';
         mReadyPipe = ::write(mPipe[1], &byte, 1) == 1;
      }
   }

   StandInBridge(const StandInBridge&) = delete;
   StandInBridge& operator=(const StandInBridge&) = delete;

   ~StandInBridge()
   {
      if (mPipe[0] >= 0)
      {
         ::close(mPipe[0]);
         ::close(mPipe[1]);
      }
      record("destroyed");
   }

   bool start()
   {
      if (mThrowInStart)
      {
         record("start threw");
         throw std::runtime_error("start trouble in " + mName);
      }
      record(mFailStart ? "start failed" : "started");
      return !mFailStart;
   }

   void buildFdSet(ovt::TimedFdSet& fdSet)
   {
      record("build timeout " + std::to_string(fdSet.timeoutMs));
      if (mTimeoutMs > 0)
      {
         fdSet.lowerTimeout(static_cast<std::uint32_t>(mTimeoutMs));
      }
      if (mReadyPipe)
      {
         fdSet.fdSet.setRead(mPipe[0]);
      }
   }

   void process(ovt::TimedFdSet& fdSet)
   {
      ++mPasses;
      record("process result " + std::to_string(fdSet.selectResult) + " ready " +
             std::to_string(fdSet.fdSet.numReady));
      if (mStopAfterPasses > 0 && mPasses >= mStopAfterPasses)
      {
         if (ovt::ProcessState* state = ovt::currentProcess())
         {
            state->stopRequested = true;
         }
      }
      if (mPasses == 1 && !mThrowInPass.empty())
      {
         throwKind(mThrowInPass);
      }
   }

   void stop() { record("stopped"); }

 private:
   static void throwKind(const std::string& kind)
   {
      if (kind == "resip")
      {
         throw StandInException("resip trouble", __FILE__, __LINE__);
      }
      if (kind == "std")
      {
         throw std::logic_error("std trouble");
      }
      throw 42;
   }

   void record(const std::string& event)
   {
      Journal::instance().note(mName + " " + event);
      OVT_LOG(ovt::LogLevel::Notice, "stand-in " << mName << " " << event);
   }

   std::string mName;
   bool mFailStart;
   bool mThrowInStart;
   unsigned long mTimeoutMs;
   std::string mThrowInPass;
   unsigned long mStopAfterPasses;
   bool mReadyPipe;
   int mPipe[2] = {-1, -1};
   unsigned long mPasses = 0;
};

inline ovt::BridgeFactory standInFactory()
{
   return ovt::makeBridgeFactory<StandInBridge>();
}

}  // namespace testsupport
