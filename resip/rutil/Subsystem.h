// A named log subsystem. Its own level, when set, overrides the logger's global level for its lines.
#pragma once

#include <atomic>

#include "resip/rutil/Data.h"

namespace resip
{

class Subsystem
{
 public:
   static const int NoLevel = -1;

   explicit Subsystem(const char* name) : mName(name), mLevel(NoLevel) {}

   const Data& getSubsystem() const { return mName; }
   int getLevel() const { return mLevel.load(); }
   void setLevel(int level) { mLevel.store(level); }

   // The library's own subsystems.
   static Subsystem DNS;
   static Subsystem SIP;
   static Subsystem SDP;
   static Subsystem TRANSACTION;
   static Subsystem TRANSPORT;
   static Subsystem STACK;
   static Subsystem UTIL;

 private:
   Data mName;
   std::atomic<int> mLevel;
};

}  // namespace resip
