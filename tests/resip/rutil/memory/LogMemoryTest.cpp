// A log line written while memory runs out: whichever allocation of the line's writing fails, the
// line's destructor lets no exception out (one would end the process in std::terminate), and the
// log shows either the line or the short line that stands in for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "FailingAllocator.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Logger.h"

namespace
{

using resip::Log;

resip::Subsystem memorySubsystem("MEMTEST");

std::string contentsOf(const std::string& path)
{
   std::ifstream file(path);
   std::ostringstream text;
   text << file.rdbuf();
   return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
   std::size_t count = 0;
   for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
   {
      ++count;
   }
   return count;
}

TEST(LogWhenMemoryRunsOut, NoLineLetsAnExceptionOutAndEachIsWrittenOrReplacedByTheLostLine)
{
   const std::string path = ::testing::TempDir() + "resip-log-memory-" + std::to_string(::getpid()) + ".log";
   std::remove(path.c_str());
   Log::initialize("file", "DEBUG", "MemoryTest", path.c_str());

   // Enough steps to pass every allocation a line's writing makes; the last ones write it whole.
   constexpr long Steps = 40;
   for (long allowed = 0; allowed < Steps; ++allowed)
   {
      const std::string text = "line " + std::to_string(allowed) + " with enough text to need the heap for its copy";
      try
      {
         resip::Log::Guard guard(Log::Err, memorySubsystem, __FILE__, __LINE__);
         guard.asStream() << text;
         memorytest::failAllocationsAfter(allowed);
      }
      catch (...)
      {
         memorytest::stopFailing();
         ADD_FAILURE() << "an exception left the log line's destructor with " << allowed << " allocations allowed";
      }
      memorytest::stopFailing();
   }
   Log::reset();

   const std::string log = contentsOf(path);
   std::remove(path.c_str());
   const std::size_t whole = occurrences(log, "with enough text to need the heap for its copy");
   const std::size_t lost = occurrences(log, "| Out of memory: a log line was lost");
   EXPECT_EQ(whole + lost, static_cast<std::size_t>(Steps)) << log;
   EXPECT_GT(lost, 0u) << "no step ran out of memory: the test needs more allowed allocations\n" << log;
   EXPECT_GT(whole, 0u) << "no step had memory enough for the whole line\n" << log;
   EXPECT_NE(log.find("ERR | - | MemoryTest | MEMTEST | "), std::string::npos) << log;
}

}  // namespace
