/*
 * Implements the fixed-capacity socket sets and a select-style wait on top of poll(). The setters
 * add a socket to one set and raise size to the highest socket plus one. selectMilliSeconds merges
 * the three sets into one pollfd per socket and waits. It then prunes each set to the sockets
 * whose returned events match it, so the ready queries answer from the sets themselves.
 */
#include "resip/rutil/FdSet.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace resip
{

bool SocketSet::add(Socket socket)
{
   // A negative socket is refused and leaves the set unchanged.
   if (socket < 0)
   {
      return false;
   }
   // A socket already present succeeds without a second copy, so a full set still accepts it.
   if (contains(socket))
   {
      return true;
   }
   if (mCount == Capacity)
   {
      return false;
   }
   mSockets[mCount++] = socket;
   return true;
}

bool SocketSet::contains(Socket socket) const
{
   return std::find(mSockets.begin(), mSockets.begin() + mCount, socket) != mSockets.begin() + mCount;
}

// size only grows; clear(socket) and a wait leave it as it was.
void FdSet::noteSocket(Socket socket) { size = std::max(size, socket + 1); }

bool FdSet::setRead(Socket socket)
{
   const bool added = read.add(socket);
   if (added)
   {
      noteSocket(socket);
   }
   return added;
}

bool FdSet::setWrite(Socket socket)
{
   const bool added = write.add(socket);
   if (added)
   {
      noteSocket(socket);
   }
   return added;
}

bool FdSet::setExcept(Socket socket)
{
   const bool added = except.add(socket);
   if (added)
   {
      noteSocket(socket);
   }
   return added;
}

void FdSet::clear(Socket socket)
{
   const auto other = [socket](Socket s) { return s != socket; };
   read.retain(other);
   write.retain(other);
   except.retain(other);
}

void FdSet::reset()
{
   read.clear();
   write.clear();
   except.clear();
   size = 0;
   numReady = 0;
}

int FdSet::select(timeval& timeout)
{
   // Microseconds are rounded down: {2 s, 1500 us} gives 2001 ms; a negative total waits 0 ms.
   const long long millis = static_cast<long long>(timeout.tv_sec) * 1000 + timeout.tv_usec / 1000;
   return selectMilliSeconds(static_cast<unsigned long>(std::max(0LL, millis)));
}

int FdSet::selectMilliSeconds(unsigned long milliseconds)
{
   // Every socket of the three sets at most: a wait allocates nothing.
   std::array<pollfd, 3 * SocketSet::Capacity> polled;
   std::size_t polledCount = 0;
   // Finds or adds the one pollfd for a socket, so a socket in several sets gets a single entry
   // with combined events.
   const auto entryFor = [&polled, &polledCount](Socket socket) -> pollfd& {
      for (std::size_t index = 0; index < polledCount; ++index)
      {
         if (polled[index].fd == socket)
         {
            return polled[index];
         }
      }
      polled[polledCount] = pollfd{socket, 0, 0};
      return polled[polledCount++];
   };
   for (std::size_t i = 0; i < read.count(); ++i)
   {
      entryFor(read.at(i)).events |= POLLIN;
   }
   for (std::size_t i = 0; i < write.count(); ++i)
   {
      entryFor(write.at(i)).events |= POLLOUT;
   }
   for (std::size_t i = 0; i < except.count(); ++i)
   {
      entryFor(except.at(i)).events |= POLLPRI;
   }

   // Capped at the largest int, so a huge wait cannot wrap to a negative, and so endless, poll
   // timeout.
   const int timeoutMs = static_cast<int>(std::min<unsigned long>(milliseconds, 0x7FFFFFFF));
   int result = ::poll(polled.data(), polledCount, timeoutMs);
   // An interrupting signal is treated as a time-out: result 0, and the sets are pruned below.
   if (result < 0 && errno == EINTR)
   {
      result = 0;
   }
   if (result < 0)
   {
      // Nothing is known to be ready: sets left as built would send every caller to a socket that
      // has nothing for it (and a would-block read would pass for a closed peer).
      read.clear();
      write.clear();
      except.clear();
      numReady = -1;
      return -1;
   }

   const auto reventsOf = [&polled, polledCount](Socket socket) -> short {
      for (std::size_t index = 0; index < polledCount; ++index)
      {
         if (polled[index].fd == socket)
         {
            return polled[index].revents;
         }
      }
      return 0;
   };
   // Readable includes a closed or failed peer, so that the next recv reports it.
   read.retain([&](Socket s) { return (reventsOf(s) & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0; });
   // A socket in error is left out of the write set; the except set reports it instead.
   write.retain([&](Socket s) { return (reventsOf(s) & POLLOUT) != 0 && (reventsOf(s) & POLLERR) == 0; });
   except.retain([&](Socket s) { return (reventsOf(s) & (POLLPRI | POLLERR | POLLNVAL)) != 0; });
   // A socket ready in several sets counts once per set.
   numReady = static_cast<int>(read.count() + write.count() + except.count());
   return numReady;
}

}  // namespace resip
