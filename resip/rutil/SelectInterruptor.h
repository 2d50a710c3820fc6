// Wakes a select loop that is waiting on sockets when there is work that no socket shows: a pipe
// whose read end sits in the loop's select set and becomes readable on interrupt().
#pragma once

#include "resip/rutil/FdSet.h"

namespace resip
{

class SelectInterruptor
{
 public:
   // A pipe that cannot be made is logged and leaves interrupt() without effect.
   SelectInterruptor();
   ~SelectInterruptor();
   SelectInterruptor(const SelectInterruptor&) = delete;
   SelectInterruptor& operator=(const SelectInterruptor&) = delete;

   // Makes the next (or current) wait on a set built by buildFdSet return at once.
   void interrupt();
   void buildFdSet(FdSet& fdset) const;
   // Empties the pipe once the wake-up has been seen.
   void process(const FdSet& fdset);

 private:
   Socket mReadEnd = -1;
   Socket mWriteEnd = -1;
};

}  // namespace resip
