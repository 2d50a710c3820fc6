// Lowers the process's soft limit on open descriptors for as long as it lives, so that only `spare`
// more can be opened and the next ones fail as on a system that has run out (EMFILE); the old limit
// comes back when it goes. For single-threaded tests: every thread of the process shares the limit.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>

namespace tunneltest
{

class DescriptorLimit
{
 public:
   explicit DescriptorLimit(int spare = 0)
   {
      if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
      {
         return;
      }
      // New descriptors take the lowest free numbers: the limit goes just above the `spare` lowest.
      rlim_t number = 0;
      for (int free = 0; number < saved.rlim_cur; ++number)
      {
         if (::fcntl(static_cast<int>(number), F_GETFD) == -1 && errno == EBADF && free++ == spare)
         {
            break;
         }
      }
      rlimit tight = saved;
      tight.rlim_cur = number;
      lowered = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
   }
   ~DescriptorLimit()
   {
      if (lowered)
      {
         ::setrlimit(RLIMIT_NOFILE, &saved);
      }
   }
   DescriptorLimit(const DescriptorLimit&) = delete;
   DescriptorLimit& operator=(const DescriptorLimit&) = delete;

   bool active() const { return lowered; }

 private:
   rlimit saved{};
   bool lowered = false;
};

}  // namespace tunneltest
