/*
 * Checks how AppConfig::startLogging turns a [Log] section into a running logger. It covers the
 * level word and the filtering it sets, the layout of a line, when the log file's folder is
 * created, and the warnings for values and keys it refuses. Each case parses its text into a fresh
 * AppConfig, starts logging while standard error is captured, writes statements with OVT_LOG and
 * reads the log file back whole. ResetLogger restores the logger when it leaves scope, even after
 * a failed assertion.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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
   // The parse echo is thrown away; only what standard error receives during startLogging is
   // returned.
   config.root.parse(input, echo);
   testing::internal::CaptureStderr();
   config.startLogging();
   return testing::internal::GetCapturedStderr();
}

// Declared after the ScratchFolder in each case, so it is destroyed first and the logger is reset
// before the folder holding its file is removed.
struct ResetLogger
{
   ~ResetLogger() { resip::Log::reset(); }
};

// Every level from Alert to Stack is logged once per case. Lines from Alert up to the configured
// level must appear, and none above it. For example, WARNING keeps Alert through Warning. verbose
// and VeRbOsE both give Stack.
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
         // The first newline must fall exactly where the start message ends, so the message fills
         // the rest of line one.
         EXPECT_EQ(text.find('\n') + 1, text.find(expectedFirst) + expectedFirst.size()) << text;
      }
      else
      {
         EXPECT_EQ(std::string::npos, text.find("Log started")) << text;
      }
      for (int level = ovt::LogLevel::Alert; level <= ovt::LogLevel::Stack; ++level)
      {
         // The match includes the bar before the probe and the newline after it, so one probe
         // number cannot match inside a longer one.
         const bool written = text.find("| probe " + std::to_string(level) + "\n") != std::string::npos;
         EXPECT_EQ(level >= c.lowestWritten && level <= c.highestWritten, written)
            << "level word " << c.level << ", statement level " << level;
      }
   }
}

// No Type key is given, yet the start line reports type = file. The full match allows no other
// line in the file, and the source location must name AppLogging.cpp.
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

// Only a log of type file, in any letter case, has its folder made, and only one level deep. A
// missing grandparent fails with No such file or directory, and a plain file in the way fails with
// File exists. For /tunnel.log the folder part is empty, which also fails. A name without a slash
// causes no attempt and no message.
TEST(LoggingStartup, LogDirectoryCreatedOneLevelDeepForALogFileOnly)
{
   ScratchFolder folder;
   const std::string base = folder.path().string();
   folder.write("plain", "a file where the folder should be");
   const struct
   {
      std::string type;
      std::string file;
      bool created;   // the file's folder exists afterwards
      std::string stderrText;
   } cases[] = {
      {"file", base + "/logs/t.log", true, ""},
      // Every later start finds the folder: nothing to say.
      {"file", base + "/logs/again.log", true, ""},
      {"FILE", base + "/upper/t.log", true, ""},
      {"file", base + "/plain/t.log", false, "log directory: File exists\n"},
      {"file", base + "/a/b/c.log", false, "log directory: No such file or directory\n"},
      {"file", "/tunnel.log", false, "log directory: No such file or directory\n"},
      {"file", "win\\t.log", false, ""},
      // The log goes elsewhere: no folder for a file nobody writes.
      {"cerr", base + "/console/t.log", false, ""},
      {"cout", base + "/console/t.log", false, ""},
      {"syslog", base + "/system/t.log", false, ""},
   };
   for (const auto& c : cases)
   {
      ResetLogger reset;
      const std::string stderrText = startLogging("[Log]\nType = " + c.type + "\nFile = " + c.file + "\n");
      // For a name without a slash, rfind gives npos and substr keeps the whole name, which is no
      // directory.
      const std::string folderOfFile = c.file.substr(0, c.file.rfind('/'));
      // find returning 0 means standard error begins with the expected text. An empty expected
      // text matches anything, hence the extra check below.
      EXPECT_EQ(0u, stderrText.find(c.stderrText)) << c.type << " " << c.file << ": " << stderrText;
      if (c.stderrText.empty())
      {
         EXPECT_EQ(std::string::npos, stderrText.find("log directory")) << c.type << " " << c.file << ": " << stderrText;
      }
      EXPECT_EQ(c.created, std::filesystem::is_directory(folderOfFile)) << c.type << " " << c.file;
   }
   // The a/b/c case left nothing behind, not even the first missing level.
   EXPECT_FALSE(std::filesystem::exists(base + "/a"));
}

// A Level word that is no level falls back to DEBUG with a warning. Lower-case info is refused,
// although verbose is accepted in any case. LOG_ERR is taken as Err. Key names are case-sensitive,
// so a lower-case level is an unknown key and the earlier Level stays in force. Unknown-key
// warnings come before the level warning even when Level appears first.
TEST(LoggingStartup, ALevelThatIsNoLevelAndKeysNobodyReadsAreNamed)
{
   const struct
   {
      std::string lines;
      std::vector<std::string> warnings;
      int highestWritten;
   } cases[] = {
      {"Level = info\n", {"Config [Log]: Level = 'info' is no level; DEBUG is used"}, ovt::LogLevel::Debug},
      {"Level =\n", {"Config [Log]: Level = '' is no level; DEBUG is used"}, ovt::LogLevel::Debug},
      {"Level = LOUD\nSize = 10\n",
       {"Config [Log]: Size = '10' is no key of [Log]; it is ignored",
        "Config [Log]: Level = 'LOUD' is no level; DEBUG is used"},
       ovt::LogLevel::Debug},
      {"Level = LOG_ERR\n", {}, ovt::LogLevel::Err},
      {"Level = NOTICE\nlevel = DEBUG\n", {"Config [Log]: level = 'DEBUG' is no key of [Log]; it is ignored"},
       ovt::LogLevel::Notice},
   };
   for (const auto& c : cases)
   {
      ScratchFolder folder;
      ResetLogger reset;
      const std::string logFile = folder.file("tunnel.log");
      const std::string stderrText = startLogging("[Log]\nType = file\nFile = " + logFile + "\n" + c.lines);
      OVT_LOG(c.highestWritten, "probe at the highest level written");
      // One past the highest written level is the next looser one, which the filter must drop.
      OVT_LOG(c.highestWritten + 1, "probe above it");
      const std::string text = testsupport::readFile(logFile);
      std::vector<std::string> warnings;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);)
      {
         if (line.compare(0, 10, "WARNING | ") == 0)
         {
            // The warning text is whatever follows the last " | " separator of the line.
            warnings.push_back(line.substr(line.rfind(" | ") + 3));
         }
      }
      EXPECT_EQ(c.warnings, warnings) << c.lines << text;
      EXPECT_NE(std::string::npos, text.find("probe at the highest level written")) << c.lines << text;
      EXPECT_EQ(std::string::npos, text.find("probe above it")) << c.lines << text;
      // The logger is handed a level it knows, so it has nothing of its own to say.
      EXPECT_EQ("", stderrText) << c.lines;
   }
}

// With Type cerr and an empty File, nothing about a log directory is printed, and the start line
// on standard error shows INFO when no Level is given.
TEST(LoggingStartup, EmptyFileValueCreatesNoDirectory)
{
   ResetLogger reset;
   const std::string stderrText = startLogging("[Log]\nType = cerr\nFile =\n");
   EXPECT_EQ(std::string::npos, stderrText.find("log directory")) << stderrText;
   EXPECT_NE(std::string::npos, stderrText.find("Log started: type = cerr, level = INFO")) << stderrText;
}

}  // namespace
