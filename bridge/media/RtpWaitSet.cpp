// The RTP thread's epoll set: descriptors are added and removed only as mapping tables change, so
// the wait itself is one call that returns the ready sockets alone.
#include "bridge/media/RtpWaitSet.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "service/Logging.h"

namespace ovt
{

// When epoll_create1 fails, pollFd stays negative for the object's life: rebuild then only records
// the change count, and wait just sleeps out its time-out.
RtpWaitSet::RtpWaitSet() : pollFd(::epoll_create1(EPOLL_CLOEXEC))
{
   if (pollFd < 0)
   {
      OVT_LOG(LogLevel::Err, "Can not create the RTP thread's wait set; error " << errno);
   }
}

RtpWaitSet::~RtpWaitSet()
{
   if (pollFd >= 0)
   {
      ::close(pollFd);
   }
}

// A linear scan of at most Capacity entries; `count` doubles as the not-found answer, so callers
// test the result against `count`.
std::size_t RtpWaitSet::positionOf(int fd) const
{
   for (std::size_t index = 0; index < count; ++index)
   {
      if (fds[index] == fd)
      {
         return index;
      }
   }
   return count;
}

// Level-triggered EPOLLIN: a socket still holding datagrams after one pass of reads is reported
// again by the next wait.
bool RtpWaitSet::change(int operation, int fd)
{
   epoll_event event{};
   event.events = EPOLLIN;
   event.data.fd = fd;
   return ::epoll_ctl(pollFd, operation, fd, &event) == 0;
}

void RtpWaitSet::rebuild(std::vector<RtpSocket>& sockets, std::uint32_t changes)
{
   // Recorded before the pollFd check, so isCurrent holds even without an epoll set and the thread
   // does not rebuild on every pass.
   seenChanges = changes;
   built = true;
   if (pollFd < 0)
   {
      return;
   }
   std::array<int, Capacity> nextFds{};
   std::array<RtpSocket*, Capacity> nextOwners{};
   std::size_t nextCount = 0;
   for (RtpSocket& socket : sockets)
   {
      if (socket.getMappings().empty() || !socket.isOpen() || nextCount == Capacity)
      {
         continue;
      }
      // A descriptor held by two elements is listed once, owned by the first; one already watched
      // needs no epoll_ctl, and a failed add leaves the socket out of this build.
      bool listed = false;
      for (std::size_t index = 0; index < nextCount && !listed; ++index)
      {
         listed = nextFds[index] == socket.getSock();
      }
      // Already watched, or watched from now on.
      if (!listed && (positionOf(socket.getSock()) < count || change(EPOLL_CTL_ADD, socket.getSock())))
      {
         nextFds[nextCount] = socket.getSock();
         nextOwners[nextCount++] = &socket;
      }
   }
   // Descriptors no longer listed leave the epoll set; the removal's result is not checked.
   for (std::size_t index = 0; index < count; ++index)
   {
      bool kept = false;
      for (std::size_t next = 0; next < nextCount && !kept; ++next)
      {
         kept = nextFds[next] == fds[index];
      }
      if (!kept)
      {
         (void)change(EPOLL_CTL_DEL, fds[index]);
      }
   }
   fds = nextFds;
   owners = nextOwners;
   count = nextCount;
   // A position may now name another socket, so the old ready flags are cleared.
   ready.fill(false);
}

bool RtpWaitSet::wait(unsigned long milliseconds)
{
   if (pollFd < 0)
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      return false;
   }
   // Capacity events cover every watched descriptor, so one call reports all that are ready.
   const int found = ::epoll_wait(pollFd, events.data(), static_cast<int>(Capacity), static_cast<int>(milliseconds));
   if (found <= 0)
   {
      return false;
   }
   ready.fill(false);
   for (int index = 0; index < found; ++index)
   {
      const std::size_t position = positionOf(events[static_cast<std::size_t>(index)].data.fd);
      if (position < count)
      {
         ready[position] = true;
      }
   }
   return true;
}

}  // namespace ovt
