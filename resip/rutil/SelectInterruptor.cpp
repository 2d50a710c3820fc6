/*
 * The constructor makes a pipe and sets both ends non-blocking. interrupt() writes one byte to the
 * write end, buildFdSet adds the read end to the caller's set, and process() drains it once select
 * reports it readable. If pipe() fails, both ends stay -1 and every method checks for that, so the
 * loop still runs, only without wake-ups.
 */
#include "resip/rutil/SelectInterruptor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "resip/rutil/Logger.h"
#include "resip/rutil/Socket.h"

namespace resip
{

SelectInterruptor::SelectInterruptor()
{
   int ends[2];
   if (::pipe(ends) != 0)
   {
      RESIP_LOG(Log::Err, Subsystem::STACK, "Cannot create the select interruptor: " << std::strerror(errno));
      return;
   }
   mReadEnd = ends[0];
   mWriteEnd = ends[1];
   makeSocketNonBlocking(mReadEnd);
   makeSocketNonBlocking(mWriteEnd);
}

SelectInterruptor::~SelectInterruptor()
{
   // Both ends are set together in the constructor, so checking the read end covers both.
   if (mReadEnd >= 0)
   {
      ::close(mReadEnd);
      ::close(mWriteEnd);
   }
}

void SelectInterruptor::interrupt()
{
   if (mWriteEnd < 0)
   {
      return;
   }
   const char wake = 1;
   // A full pipe already wakes the loop, so a write that would block is fine to lose.
   if (::write(mWriteEnd, &wake, 1) < 0 && errno != EAGAIN)
   {
      RESIP_LOG(Log::Warning, Subsystem::STACK, "Select interruptor write failed: " << std::strerror(errno));
   }
}

void SelectInterruptor::buildFdSet(FdSet& fdset) const
{
   if (mReadEnd >= 0)
   {
      fdset.setRead(mReadEnd);
   }
}

void SelectInterruptor::process(const FdSet& fdset)
{
   if (mReadEnd < 0 || !fdset.readyToRead(mReadEnd))
   {
      return;
   }
   char drained[64];
   // Reads at most 16 times 64 bytes per call. Bytes left over keep the read end readable, so the
   // next select returns at once and this drains more. The non-blocking read returns -1 on an
   // empty pipe, which ends the loop.
   for (int reads = 0; reads < 16 && ::read(mReadEnd, drained, sizeof(drained)) > 0; ++reads)
   {
   }
}

}  // namespace resip
