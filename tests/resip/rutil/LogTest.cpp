/*
 * Checks the logger's file output. It covers silence before initialization, the layout of each
 * line, the eight level names, which levels pass for a configured name or number, the
 * per-subsystem override, and whole lines under concurrent writers. The LogFile fixture gives each
 * test its own temporary file, resets the logger and the test subsystem's level around every test,
 * and reads the file back line by line. The last test alone checks how type words map to log
 * destinations.
 */
#include "resip/rutil/Log.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "resip/rutil/Logger.h"

namespace
{

using resip::Log;

// This subsystem is named TEST, and that name is the fourth field of every line the regexes
// expect.
resip::Subsystem gTestSubsystem("TEST");

// Logs into a file of its own and reads the lines back.
class LogFile : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      // Log and subsystem levels are global state, so both are reset before and after each test;
      // otherwise one test's configuration would leak into the next.
      Log::reset();
      gTestSubsystem.setLevel(resip::Subsystem::NoLevel);
      // The process id and the test name make the path unique per test and per concurrent test
      // process; any leftover file is removed so lines() sees only this test's output.
      mPath = ::testing::TempDir() + "resip-log-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
      std::remove(mPath.c_str());
   }

   void TearDown() override
   {
      Log::reset();
      gTestSubsystem.setLevel(resip::Subsystem::NoLevel);
      std::remove(mPath.c_str());
   }

   // The application argument is a path, yet LineLayout's regex expects only its last component,
   // App, in each line.
   void startWithLevel(const char* level) { Log::initialize("file", level, "/opt/tarvok/App", mPath.c_str()); }

   std::vector<std::string> lines() const
   {
      std::vector<std::string> result;
      std::ifstream file(mPath);
      for (std::string line; std::getline(file, line);)
      {
         result.push_back(line);
      }
      return result;
   }

   std::string mPath;
};

// One statement at each level 1 (ALERT) to 8 (STACK).
void logEveryLevel()
{
   for (int level = 1; level <= 8; ++level)
   {
      // A plain int is passed as the level here; the loop relies on 1 through 8 mapping to ALERT
      // through STACK.
      RESIP_LOG(level, gTestSubsystem, "level " << level);
   }
}

TEST_F(LogFile, WritesNothingBeforeInitialisation)
{
   // Before initialize, isLogging is false, and neither the macro nor a Guard used directly may
   // write anything; only the line after startWithLevel may reach the file.
   EXPECT_FALSE(Log::isLogging(Log::Crit, gTestSubsystem));
   RESIP_LOG(Log::Crit, gTestSubsystem, "too early");
   {
      Log::Guard direct(Log::Crit, gTestSubsystem, __FILE__, __LINE__);
      direct.asStream() << "also too early";
   }
   startWithLevel("STACK");
   RESIP_LOG(Log::Crit, gTestSubsystem, "in time");
   const std::vector<std::string> written = lines();
   ASSERT_EQ(1u, written.size());
   EXPECT_NE(std::string::npos, written[0].find("in time"));
}

TEST_F(LogFile, LineLayout)
{
   startWithLevel("INFO");
   // This is captured one line above the log call, so the expected file:line field matches the
   // RESIP_LOG below.
   const int line = __LINE__ + 1;
   RESIP_LOG(Log::Err, gTestSubsystem, "hello " << 42);
   const std::vector<std::string> written = lines();
   ASSERT_EQ(1u, written.size());
   // The fields are level, date-time to milliseconds, application, subsystem, a number, source
   // file and line, then the message, all separated by " | ".
   const std::regex layout("ERR \\| [0-9]{8}-[0-9]{6}\\.[0-9]{3} \\| App \\| TEST \\| [0-9]+ \\| LogTest\\.cpp:" +
                           std::to_string(line) + " \\| hello 42");
   EXPECT_TRUE(std::regex_match(written[0], layout)) << written[0];
}

TEST_F(LogFile, LevelNamesByNumber)
{
   startWithLevel("STACK");
   logEveryLevel();
   // The names are indexed by level minus one.
   const char* const names[] = {"ALERT", "CRIT", "ERR", "WARNING", "NOTICE", "INFO", "DEBUG", "STACK"};
   const std::vector<std::string> written = lines();
   ASSERT_EQ(8u, written.size());
   for (int level = 1; level <= 8; ++level)
   {
      const std::string expected = std::string(names[level - 1]) + " | ";
      EXPECT_EQ(expected, written[level - 1].substr(0, expected.size()));
      EXPECT_EQ(resip::Data(names[level - 1]), Log::toString(static_cast<Log::Level>(level)));
   }
}

TEST_F(LogFile, WritesLevelsAtOrBelowTheConfiguredOne)
{
   // Each configured level writes itself and every more severe level, so CRIT writes levels 1 and
   // 2 and STACK writes all 8. LOG_WARNING reads the same as WARNING, and an unknown name writes 7
   // lines, up to DEBUG.
   const struct
   {
      const char* level;
      std::size_t written;
   } cases[] = {{"CRIT", 2}, {"ERR", 3}, {"WARNING", 4}, {"LOG_WARNING", 4}, {"NOTICE", 5},
                {"INFO", 6},  {"DEBUG", 7}, {"STACK", 8},  {"NOT-A-LEVEL", 7}};
   for (const auto& c : cases)
   {
      // The logger is reset and the file removed on every round, so counts don't carry over from
      // one case to the next.
      Log::reset();
      std::remove(mPath.c_str());
      startWithLevel(c.level);
      logEveryLevel();
      EXPECT_EQ(c.written, lines().size()) << "configured " << c.level;
   }
}

TEST_F(LogFile, NumericLevel20WritesEverything)
{
   // A numeric level beyond STACK lets all eight through, and level() reports it back unchanged as
   // 20.
   Log::initialize(Log::toType("file"), static_cast<Log::Level>(20), "App", mPath.c_str());
   logEveryLevel();
   EXPECT_EQ(8u, lines().size());
   EXPECT_EQ(20, static_cast<int>(Log::level()));
}

TEST_F(LogFile, SubsystemLevelOverridesTheGlobalOne)
{
   startWithLevel("STACK");
   // The subsystem's own level wins over the global STACK, so only levels 1 to 3 (ALERT, CRIT,
   // ERR) are written.
   gTestSubsystem.setLevel(Log::Err);
   logEveryLevel();
   EXPECT_EQ(3u, lines().size());
}

TEST_F(LogFile, LinesOfManyThreadsNeverInterleave)
{
   startWithLevel("INFO");
   constexpr int kThreads = 8;
   constexpr int kLinesEach = 200;
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t)
   {
      threads.emplace_back([t] {
         for (int i = 0; i < kLinesEach; ++i)
         {
            RESIP_LOG(Log::Info, gTestSubsystem, "thread " << t << " line " << i << " end");
         }
      });
   }
   for (std::thread& thread : threads)
   {
      thread.join();
   }
   // All 8 × 200 = 1600 lines must each match this whole pattern; a line split or merged by
   // concurrent writes would fail regex_match or change the count.
   const std::regex whole("INFO \\| [0-9]{8}-[0-9]{6}\\.[0-9]{3} \\| App \\| TEST \\| [0-9]+ \\| LogTest\\.cpp:[0-9]+ "
                          "\\| thread [0-9] line [0-9]+ end");
   const std::vector<std::string> written = lines();
   ASSERT_EQ(static_cast<std::size_t>(kThreads * kLinesEach), written.size());
   for (const std::string& line : written)
   {
      ASSERT_TRUE(std::regex_match(line, whole)) << line;
   }
}

TEST(LogTypes, TypeWordsAsTheLibraryReadsThem)
{
   // Case does not matter for cout, cerr and file, while syslog, the empty word and any unknown
   // word all map to Syslog.
   const struct
   {
      const char* word;
      Log::Type type;
   } cases[] = {{"cout", Log::Cout}, {"COUT", Log::Cout}, {"cerr", Log::Cerr}, {"CERR", Log::Cerr},
                {"file", Log::File}, {"FILE", Log::File}, {"syslog", Log::Syslog}, {"", Log::Syslog},
                {"anything", Log::Syslog}};
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.type, Log::toType(c.word)) << c.word;
   }
}

}  // namespace
