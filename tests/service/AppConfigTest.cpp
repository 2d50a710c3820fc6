/*
 * Drives ovt::AppConfig::load from a command line down to the parsed tree. Each test writes an INI
 * file into a ScratchFolder and calls the local load helper, which captures what load prints on
 * both standard streams. The tests then check consoleMode, configPath, the root section tree and,
 * where a log file is configured, its warnings. The helper resets the resip logger after every
 * call, because load also starts logging from the [Log] section and the next case must begin
 * without a logger. The last test compares getCurrentDir with std::filesystem.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "resip/rutil/Log.h"
#include "service/AppConfig.h"
#include "tests/service/TestFiles.h"

namespace
{

using testsupport::ScratchFolder;

// Everything one call to load yields: its return value and the text it wrote to each standard
// stream.
struct LoadResult
{
   bool loaded = false;
   std::string output;
   std::string errors;
};

// Both streams are captured before load runs and read back right after it, so one case's output
// never shows up in the next. Log::reset then undoes whatever logging load set up.
LoadResult load(ovt::AppConfig& config, const std::vector<std::string>& arguments)
{
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   LoadResult result;
   result.loaded = config.load(arguments);
   result.output = testing::internal::GetCapturedStdout();
   result.errors = testing::internal::GetCapturedStderr();
   resip::Log::reset();
   return result;
}

// The option is accepted before or after the file name, as -c, -C, -console and -CFG all show. A
// later file name replaces an earlier one, so {first, second} reads second. Words such as -x and -
// are passed over without failing the load.
TEST(AppConfigLoad, CommandLineChoosesFileAndMode)
{
   ScratchFolder folder;
   // Both files send the log to standard error with an empty File, so no log file or folder is
   // made. Only the Which key tells the two files apart.
   const std::string first = folder.write("first.ini", "[Log]\nType = cerr\nFile =\nWhich = first\n");
   const std::string second = folder.write("second.ini", "[Log]\nType = cerr\nFile =\nWhich = second\n");
   const struct
   {
      std::vector<std::string> arguments;
      bool console;
      std::string which;
   } cases[] = {
      {{"-c", first}, true, "first"},
      {{first, "-C"}, true, "first"},
      {{"-console", first}, true, "first"},
      {{"-CFG", first}, true, "first"},
      {{first}, false, "first"},
      {{"-x", "-", first}, false, "first"},
      {{first, second}, false, "second"},
      {{second, "-c", first}, true, "first"},
   };
   for (const auto& c : cases)
   {
      ovt::AppConfig config;
      const LoadResult result = load(config, c.arguments);
      ASSERT_TRUE(result.loaded) << result.output;
      EXPECT_EQ(c.console, config.consoleMode) << result.output;
      const ovt::ConfigSection* log = config.root.find("Log");
      ASSERT_NE(nullptr, log);
      EXPECT_EQ(c.which, ovt::firstValue(*log, "Which", "")) << result.output;
   }
}

// The echo is compared byte for byte. It holds two lines with the executable's full path, then the
// application path, which is that path cut just after its last slash. Then come the section
// header, an error line for "broken" (neither a header nor a key line), and Finished.
TEST(AppConfigLoad, EchoesPathsSectionsAndEnd)
{
   ScratchFolder folder;
   const std::string file = folder.write("echo.ini", "[Log]\nType = cerr\nFile =\nbroken\n");
   ovt::AppConfig config;
   const LoadResult result = load(config, {file});
   ASSERT_TRUE(result.loaded);
   const std::string appPath = ovt::getAppFilePath();
   ASSERT_FALSE(appPath.empty());
   EXPECT_EQ("Application's full path-name = " + appPath + "\n" + "Full app pathname: " + appPath + "\n" +
                "Application path: " + appPath.substr(0, appPath.rfind('/') + 1) + "\n" +
                "** Section: [Log]\n\n *** ERROR ***: broken\nFinished\n",
             result.output);
   // configPath keeps the file name exactly as it was given on the command line.
   EXPECT_EQ(file, config.configPath);
}

// Every case must fail, leave the root without children, and end its standard output with the
// cannot-open message naming the path in quotes. A directory, a character device and a FIFO are
// refused, as well as a missing file. An empty command line prints nothing but the usage. -c alone
// tries an empty path and prints both.
TEST(AppConfigLoad, RefusesWhatCannotBeRead)
{
   ScratchFolder folder;
   const std::string fifo = folder.file("pipe.ini");
   // Nobody opens this FIFO for writing, so a blocking open for reading would wait forever. The
   // case passes only if load gives up on it instead.
   ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
   // A command line that names no file is answered with the usage.
   const std::string usage = "usage: tarvok-sbc [-c] <configuration file>\n";
   const struct
   {
      std::vector<std::string> arguments;
      std::string message;
      std::string errors;
   } cases[] = {
      {{}, "", usage},
      {{"-c"}, " ** Can not open configuration file: ''\n", usage},
      {{folder.file("missing.ini")}, " ** Can not open configuration file: '" + folder.file("missing.ini") + "'\n", ""},
      {{folder.path().string()}, " ** Can not open configuration file: '" + folder.path().string() + "'\n", ""},
      {{"/dev/zero"}, " ** Can not open configuration file: '/dev/zero'\n", ""},
      {{fifo}, " ** Can not open configuration file: '" + fifo + "'\n", ""},
   };
   for (const auto& c : cases)
   {
      ovt::AppConfig config;
      const LoadResult result = load(config, c.arguments);
      EXPECT_FALSE(result.loaded);
      EXPECT_EQ(c.errors, result.errors);
      if (c.message.empty())
      {
         EXPECT_EQ("", result.output);
      }
      else
      {
         // Only the tail is compared, because other lines such as the path echo may come before
         // the message.
         ASSERT_GE(result.output.size(), c.message.size()) << result.output;
         EXPECT_EQ(c.message, result.output.substr(result.output.size() - c.message.size()));
      }
      EXPECT_TRUE(config.root.children().empty());
   }
}

// chmod 0444 leaves the file readable but not writable. Loading must still succeed, and the final
// read shows load left the content as it was.
TEST(AppConfigLoad, ReadOnlyFileIsRead)
{
   ScratchFolder folder;
   const std::string content = "[Log]\nType = cerr\nFile =\n[Bridge/Office]\n";
   const std::string file = folder.write("readonly.ini", content);
   ASSERT_EQ(0, ::chmod(file.c_str(), 0444));
   ovt::AppConfig config;
   const LoadResult result = load(config, {file});
   EXPECT_TRUE(result.loaded) << result.output;
   EXPECT_NE(nullptr, config.root.find("[Bridge/Office]"));
   EXPECT_EQ(content, testsupport::readFile(file));
}

// Two keys match no key of [General]: one is misspelt and one differs only in letter case, so key
// names are compared case-sensitively. Exactly two WARNING lines are expected. This shows that
// ReconnectInterval, PrintStatsInterval and FailoverInterval raise none, even with an empty value.
// The tab before = in the last key is trimmed from its name.
TEST(AppConfigLoad, NamesTheKeysOfGeneralThatNothingReads)
{
   ScratchFolder folder;
   const std::string logFile = folder.file("sbc.log");
   const std::string file = folder.write("general.ini", "[General]\nReconnectInterval = 5\nReconectInterval = 9\n"
                                                        "PrintStatsInterval = 0\nFailoverInterval =\nfailoverinterval\t=\n"
                                                        "[Log]\nType = file\nFile = " + logFile + "\n");
   ovt::AppConfig config;
   ASSERT_TRUE(load(config, {file}).loaded);
   const std::string log = testsupport::readFile(logFile);
   const std::string prefix = "WARNING | ";
   EXPECT_NE(std::string::npos, log.find("| Config [General]: ReconectInterval = '9' is no key of [General]; it is "
                                         "ignored\n")) << log;
   EXPECT_NE(std::string::npos, log.find("| Config [General]: failoverinterval = '' is no key of [General]; it is "
                                         "ignored\n")) << log;
   std::size_t warnings = 0;
   // Each search starts one byte past the previous hit, so every WARNING line is counted once.
   for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
   {
      ++warnings;
   }
   EXPECT_EQ(2u, warnings) << log;
}

TEST(AppPaths, CurrentDirectoryMatchesTheSystem)
{
   EXPECT_EQ(std::filesystem::current_path().string(), ovt::getCurrentDir());
}

}  // namespace
