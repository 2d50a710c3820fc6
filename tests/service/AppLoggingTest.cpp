#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "resip/rutil/Log.h"
#include "service/AppConfig.h"
#include "service/Logging.h"
#include "tests/service/TestFiles.h"

namespace
{

using testsupport::ScratchFolder;

// Configures logging from a "[Log]" text and returns what standard error received meanwhile.
std::string startLogging(const std::string& configText)
{
   ovt::AppConfig config;
   std::istringstream input(configText);
   std::ostringstream echo;
   config.root.parse(input, echo);
   testing::internal::CaptureStderr();
   config.startLogging();
   return testing::internal::GetCapturedStderr();
}

struct ResetLogger
{
   ~ResetLogger() { resip::Log::reset(); }
};

TEST(LoggingStartup, FirstLineAndLevelFiltering)
{
   const struct
   {
      std::string level;
      int lowestWritten;
      int highestWritten;
   } cases[] = {
      {"INFO", ovt::LogLevel::Alert, ovt::LogLevel::Info},
      {"WARNING", ovt::LogLevel::Alert, ovt::LogLevel::Warning},
      {"CRIT", ovt::LogLevel::Alert, ovt::LogLevel::Crit},
      {"verbose", ovt::LogLevel::Alert, ovt::LogLevel::Stack},
      {"VeRbOsE", ovt::LogLevel::Alert, ovt::LogLevel::Stack},
   };
   for (const auto& c : cases)
   {
      ScratchFolder folder;
      ResetLogger reset;
      const std::string logFile = folder.file("tunnel.log");
      startLogging("[Log]\nType = file\nLevel = " + c.level + "\nFile = " + logFile + "\n");
      for (int level = ovt::LogLevel::Alert; level <= ovt::LogLevel::Stack; ++level)
      {
         OVT_LOG(level, "probe " << level);
      }
      const std::string text = testsupport::readFile(logFile);
      // The first line is a NOTICE statement itself, so a stricter level filters it out too.
      const std::string expectedFirst = "Log started: type = file, level = " + c.level + "\n";
      if (c.highestWritten >= ovt::LogLevel::Notice)
      {
         EXPECT_EQ(0u, text.find("NOTICE | ")) << text;
         EXPECT_NE(std::string::npos, text.find(" | TarvokTunnel | TUNL | ")) << text;
         EXPECT_EQ(text.find('\n') + 1, text.find(expectedFirst) + expectedFirst.size()) << text;
      }
      else
      {
         EXPECT_EQ(std::string::npos, text.find("Log started")) << text;
      }
      for (int level = ovt::LogLevel::Alert; level <= ovt::LogLevel::Stack; ++level)
      {
         const bool written = text.find("| probe " + std::to_string(level) + "\n") != std::string::npos;
         EXPECT_EQ(level >= c.lowestWritten && level <= c.highestWritten, written)
            << "level word " << c.level << ", statement level " << level;
      }
   }
}

TEST(LoggingStartup, LineLayout)
{
   ScratchFolder folder;
   ResetLogger reset;
   const std::string logFile = folder.file("layout.log");
   startLogging("[Log]\nLevel = INFO\nFile = " + logFile + "\n");
   const std::string text = testsupport::readFile(logFile);
   // LEVEL | YYYYMMDD-HHMMSS.mmm | APP | TUNL | THREAD | FILE:LINE | MESSAGE
   const std::string pattern =
      "NOTICE \\| [0-9]{8}-[0-9]{6}\\.[0-9]{3} \\| TarvokTunnel \\| TUNL \\| [0-9]+ \\| AppLogging\\.cpp:[0-9]+ \\| "
      "Log started: type = file, level = INFO\n";
   EXPECT_TRUE(testing::internal::RE::FullMatch(text, testing::internal::RE(pattern.c_str()))) << text;
}

TEST(LoggingStartup, LogDirectoryCreatedOneLevelDeep)
{
   ScratchFolder folder;
   const std::string base = folder.path().string();
   const struct
   {
      std::string file;
      std::string created;   // folder expected to exist afterwards ("" for none)
      std::string stderrText;
   } cases[] = {
      {base + "/logs/t.log", base + "/logs", ""},
      {base + "/logs/again.log", base + "/logs", "log directory: File exists\n"},
      {base + "/a/b/c.log", "", "log directory: No such file or directory\n"},
      {"/tunnel.log", "", "log directory: No such file or directory\n"},
      {"win\\t.log", "", ""},
   };
   for (const auto& c : cases)
   {
      ResetLogger reset;
      const std::string stderrText = startLogging("[Log]\nType = cerr\nFile = " + c.file + "\n");
      EXPECT_EQ(0u, stderrText.find(c.stderrText)) << "file " << c.file << ": " << stderrText;
      if (c.stderrText.empty())
      {
         EXPECT_EQ(std::string::npos, stderrText.find("log directory")) << stderrText;
      }
      if (!c.created.empty())
      {
         EXPECT_TRUE(std::filesystem::is_directory(c.created)) << c.created;
      }
   }
   EXPECT_FALSE(std::filesystem::exists(base + "/a"));
}

TEST(LoggingStartup, EmptyFileValueCreatesNoDirectory)
{
   ResetLogger reset;
   const std::string stderrText = startLogging("[Log]\nType = cerr\nFile =\n");
   EXPECT_EQ(std::string::npos, stderrText.find("log directory")) << stderrText;
   EXPECT_NE(std::string::npos, stderrText.find("Log started: type = cerr, level = INFO")) << stderrText;
}

}  // namespace
