// Bounds a log line that input from outside can trigger once per packet. The first occurrence of the
// kind is written; later ones are held back and counted, and at most one line per period (10 s)
// is written, carrying the count of those held back since the line before. With a source key, the
// first occurrence from each of a bounded number of sources is written as well, so that a new sender
// is named at once; beyond that bound the sources are only counted.
//
// A throttle has no lock: each belongs to one thread, or to the lock of the object that owns it.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <unordered_set>

namespace resip
{

class LogThrottle
{
 public:
   using Clock = std::function<std::uint64_t()>;

   static constexpr std::uint64_t DefaultPeriodMs = 10000;
   static constexpr std::size_t DefaultSourceCapacity = 64;

   // What to do with one occurrence: write its line or not, and how many were held back before it.
   struct Admission
   {
      bool write = false;
      std::uint64_t heldBack = 0;
      // Milliseconds since the line before (0 for a first occurrence).
      std::uint64_t sinceLastMs = 0;

      explicit operator bool() const { return write; }
   };

   // The library's clock in milliseconds, unless a test gives its own.
   explicit LogThrottle(Clock clock = Clock(), std::uint64_t periodMs = DefaultPeriodMs,
                        std::size_t sourceCapacity = DefaultSourceCapacity);

   Admission admit();
   // The first occurrence from a source not seen before is written while the set of known sources
   // has room; every other occurrence is admitted as by admit().
   Admission admit(std::uint64_t sourceKey);

   // Occurrences held back and not yet reported.
   std::uint64_t heldBack() const { return held; }

   // A sender's IPv4 address and port as a source key.
   static std::uint64_t sourceKey(const sockaddr_in& address)
   {
      return (static_cast<std::uint64_t>(address.sin_addr.s_addr) << 16) | address.sin_port;
   }

 private:
   std::uint64_t now() const;
   // Writes this occurrence with the count held back so far, and starts a new period.
   Admission writeAt(std::uint64_t nowMs);

   Clock clock;
   std::uint64_t periodMs;
   std::size_t sourceCapacity;
   std::unordered_set<std::uint64_t> sources;
   bool written = false;
   std::uint64_t lastWrittenMs = 0;
   std::uint64_t held = 0;
};

// A throttle that any thread may use: for a line of shared code, such as the message reader's.
class SharedLogThrottle
{
 public:
   LogThrottle::Admission admit()
   {
      const std::lock_guard<std::mutex> lock(mutex);
      return throttle.admit();
   }

 private:
   std::mutex mutex;
   LogThrottle throttle;
};

// The tail of a throttled line: " (N more in the last S s)" when occurrences were held back, else nothing.
std::ostream& operator<<(std::ostream& stream, const LogThrottle::Admission& admission);

}  // namespace resip
