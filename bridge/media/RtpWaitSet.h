// The RTP sockets that carry mappings, as the RTP thread waits on them. An epoll set that lives as long
// as the thread's loop and changes only when a mapping table has changed, so a wake-up costs the same
// whether the bridge has one socket or 32, and a quiet pass touches no socket that has nothing to read.
// Used by the RTP thread alone; `rebuild` reads the sockets' tables and so runs under the relay's lock.
#pragma once

#include <sys/epoll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge/media/RtpSocket.h"

namespace ovt
{

class RtpWaitSet
{
 public:
   // Twice the most RTP sockets a bridge has.
   static constexpr std::size_t Capacity = 64;

   RtpWaitSet();
   ~RtpWaitSet();
   RtpWaitSet(const RtpWaitSet&) = delete;
   RtpWaitSet& operator=(const RtpWaitSet&) = delete;

   // Watches, in array order, the open sockets that carry a mapping (a descriptor once), as of
   // `changes` mapping changes. The relay's lock is held.
   void rebuild(std::vector<RtpSocket>& sockets, std::uint32_t changes);
   bool isCurrent(std::uint32_t changes) const { return built && changes == seenChanges; }
   bool empty() const { return count == 0; }

   // Waits for a readable socket; false after a time-out or an error.
   bool wait(unsigned long milliseconds);

   // The sockets the last wait found ready, in array order.
   template <typename Visit>
   void forEachReady(Visit&& visit)
   {
      for (std::size_t index = 0; index < count; ++index)
      {
         if (ready[index])
         {
            visit(*owners[index]);
         }
      }
   }

 private:
   // The position of `fd` among the watched, or `count` when it is not watched.
   std::size_t positionOf(int fd) const;
   // Adds or removes one descriptor; a failed add leaves the socket unwatched (and unread) until the
   // next rebuild.
   bool change(int operation, int fd);

   int pollFd = -1;
   std::array<int, Capacity> fds{};
   std::array<RtpSocket*, Capacity> owners{};
   std::array<bool, Capacity> ready{};
   std::array<epoll_event, Capacity> events{};
   std::size_t count = 0;
   std::uint32_t seenChanges = 0;
   bool built = false;
};

}  // namespace ovt
