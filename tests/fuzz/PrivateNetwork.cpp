// See PrivateNetwork.h. As root a network namespace is enough; otherwise a user namespace is made
// with it, in which this process is root (its own uid and gid mapped to 0) and may bring lo up.
#include "PrivateNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz
{

namespace
{

// What CTest takes for a test that could not run here.
constexpr int SkippedStatus = 77;

[[noreturn]] void giveUp(const char* step)
{
   std::fprintf(stderr, "No private network namespace (%s: %s): the target does not run on the host's network\n",
                step, std::strerror(errno));
   std::exit(SkippedStatus);
}

void writeFile(const char* path, const std::string& text)
{
   const int fd = ::open(path, O_WRONLY);
   if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
   {
      giveUp(path);
   }
   ::close(fd);
}

void bringLoopbackUp()
{
   const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
   ifreq request{};
   std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
   if (probe < 0 || ::ioctl(probe, SIOCGIFFLAGS, &request) != 0)
   {
      giveUp("reading lo's flags");
   }
   request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
   if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0)
   {
      giveUp("bringing lo up");
   }
   ::close(probe);
}

}  // namespace

void enterPrivateNetwork()
{
   const uid_t uid = ::getuid();
   const gid_t gid = ::getgid();
   if (uid == 0 && ::unshare(CLONE_NEWNET) == 0)
   {
      bringLoopbackUp();
      return;
   }
   if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
   {
      giveUp("unshare");
   }
   writeFile("/proc/self/setgroups", "deny");
   writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
   writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
   bringLoopbackUp();
}

}  // namespace fuzz
