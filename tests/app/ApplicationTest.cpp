#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "resip/rutil/DnsUtil.h"
#include "resip/rutil/Log.h"
#include "service/ConfigRoot.h"
#include "app/Application.h"
#include "tests/app/StandInBridge.h"
#include "tests/service/TestFiles.h"

namespace
{

using testsupport::Journal;
using testsupport::ScratchFolder;
using Entries = std::vector<std::string>;

// One application over stand-in bridges, its configuration written to a scratch folder with the log
// going to a file there. Leaves no published instance and no logger behind.
class ApplicationFixture : public testing::Test
{
 protected:
   ApplicationFixture() { Journal::instance().clear(); }
   ~ApplicationFixture() override
   {
      application.reset();
      resip::Log::reset();
   }

   bool start(const std::string& bridges, ovt::Application::HostNameLookup lookup = ovt::Application::HostNameLookup())
   {
      // The caller's sections follow [Log], so a key written before any of their headers would
      // land in [Log].
      const std::string file = folder.write("sbc.ini", "[Log]\nType = file\nLevel = VERBOSE\nFile = " +
                                                          folder.file("sbc.log") + "\n" + bridges);
      application = std::make_unique<ovt::Application>(testsupport::standInFactory(), std::move(lookup));
      ovt::Application::setInstance(application.get());
      // Stdout holds the program's start-up echo, which the echo case checks; stderr is captured
      // only to keep it off the run's output.
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const bool started = application->start({"-c", file});
      stdoutText = testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      return started;
   }

   std::string log() const { return testsupport::readFile(folder.file("sbc.log")); }

   // Journal entries of one kind, in order.
   static Entries entriesEnding(const std::string& suffix)
   {
      Entries found;
      for (const std::string& entry : Journal::instance().entries())
      {
         // Suffix match: "[Bridge/A] started" ends with " started".
         if (entry.size() >= suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
         {
            found.push_back(entry);
         }
      }
      return found;
   }

   ScratchFolder folder;
   std::unique_ptr<ovt::Application> application;
   std::string stdoutText;
};

TEST_F(ApplicationFixture, BridgesStartAndStopInByteOrderOfTheirNames)
{
   // Byte order puts upper case first ('Z' is 0x5A, 'b' is 0x62), so the order is Alpha, Zeta,
   // beta. The two keys belong to [Bridge/Alpha], the last header.
   ASSERT_TRUE(start("[Bridge/Zeta]\n[Bridge/beta]\n[Bridge/Alpha]\nStopAfterPasses = 2\nTimeoutMs = 20\n"));
   EXPECT_EQ(3u, application->bridgeCount());
   EXPECT_EQ((Entries{"[Bridge/Alpha] started", "[Bridge/Zeta] started", "[Bridge/beta] started"}),
             entriesEnding(" started"));
   // The started application's root is the one configRoot hands to lower layers.
   EXPECT_EQ(&application->config().root, &ovt::configRoot());

   application->run();
   EXPECT_TRUE(application->finished());
   EXPECT_EQ((Entries{"[Bridge/Alpha] stopped", "[Bridge/Zeta] stopped", "[Bridge/beta] stopped"}),
             entriesEnding(" stopped"));
   // Two passes reached beta, matching StopAfterPasses = 2 on Alpha.
   EXPECT_EQ(2u, entriesEnding("[Bridge/beta] process result 0 ready 0").size());
   const std::string text = log();
   EXPECT_NE(std::string::npos, text.find("Local host name: " + std::string(resip::DnsUtil::getLocalHostName().c_str())));
   const std::size_t lastStop = text.find("stand-in [Bridge/beta] stopped");
   const std::size_t exitLine = text.find("| ** Main thread exits.\n");
   ASSERT_NE(std::string::npos, exitLine) << text;
   // The last bridge stop is logged before the main thread's exit line.
   EXPECT_LT(lastStop, exitLine);

   application->tearDown();
   EXPECT_EQ((Entries{"[Bridge/Alpha] destroyed", "[Bridge/Zeta] destroyed", "[Bridge/beta] destroyed"}),
             entriesEnding(" destroyed"));
   // After tearDown, configRoot falls back to the section named "Dummy", so the root is no longer
   // registered.
   EXPECT_EQ("[Dummy]", ovt::configRoot().fullName());
}

TEST_F(ApplicationFixture, StartUpOutcomes)
{
   // A lower-case "[bridge/Office]" is no bridge because section names are case-sensitive. A
   // failing single bridge ends start-up, while with a second bridge B start-up succeeds with one
   // bridge.
   const struct
   {
      std::string bridges;
      bool started;
      std::size_t bridgeCount;
      std::string logged;
   } cases[] = {
      {"", false, 0, "| No bridge(s) defined in config!\n\n"},
      {"[bridge/Office]\n", false, 0, "| No bridge(s) defined in config!\n\n"},
      {"[Bridge]\nID = 1\n", false, 0,
       "| No bridge is configured: each bridge is a section below [Bridge], such as [Bridge/Office], and "
       "[Bridge] has none\n"},
      {"[Bridge/Office]\nThrow = 1\n", false, 0,
       "| Failed to build bridge by config [Bridge/Office]\nError: bad value in [Bridge/Office]\n\n"},
      {"[Bridge/A]\nThrow = 1\n[Bridge/B]\n", true, 1, "Failed to build bridge by config [Bridge/A]\n"},
      {"[Bridge/A]\nFailStart = 1\n", false, 0, "stand-in [Bridge/A] destroyed"},
      {"[Bridge/A]\nFailStart = 1\n[Bridge/B]\n", true, 1, "stand-in [Bridge/A] start failed"},
      {"[Bridge/A]\nThrowInStart = 1\n", false, 0,
       "| Failed to build bridge by config [Bridge/A]\nError: start trouble in [Bridge/A]\n\n"},
      {"[Bridge/A]\nThrowInStart = 1\n[Bridge/B]\n", true, 1, "stand-in [Bridge/A] destroyed"},
      {"[Bridge//x]\n[Bridge]\nID = 1\n", true, 1, "stand-in [Bridge] started"},
   };
   for (const auto& c : cases)
   {
      Journal::instance().clear();
      EXPECT_EQ(c.started, start(c.bridges)) << c.bridges;
      EXPECT_EQ(c.bridgeCount, application->bridgeCount()) << c.bridges;
      EXPECT_NE(std::string::npos, log().find(c.logged)) << c.bridges << "\n" << log();
      application.reset();
      resip::Log::reset();
      // Removing the log keeps one case's text from satisfying the next case's find.
      std::filesystem::remove(folder.file("sbc.log"));
   }
}

TEST_F(ApplicationFixture, HostNameFailureDoesNotEndStartUp)
{
   const auto failingLookup = []() -> std::string {
      throw resip::DnsUtil::Exception("Failed gethostname: test", __FILE__, __LINE__);
   };
   // A throwing host-name lookup is logged at ERR, and start-up goes on to build the bridge.
   EXPECT_TRUE(start("[Bridge/A]\n", failingLookup));
   const std::string text = log();
   EXPECT_NE(std::string::npos, text.find("ERR | ")) << text;
   EXPECT_NE(std::string::npos, text.find("Local host name not available: Failed gethostname: test")) << text;
   EXPECT_EQ(1u, application->bridgeCount());
}

TEST_F(ApplicationFixture, ExceptionEscapingAPassIsLoggedAndTheLoopGoesOn)
{
   const struct
   {
      std::string kind;
      std::string logged;
   } cases[] = {
      {"resip", "| * Exception caught: resip trouble\n"},
      {"std", "| * Exception caught: std trouble\n"},
      {"other", "| * Exception caught: Unknown\n"},
   };
   for (const auto& c : cases)
   {
      Journal::instance().clear();
      // A throws in its first pass, so B is skipped in that pass only.
      ASSERT_TRUE(start("[Bridge/A]\nThrowInPass = " + c.kind + "\nTimeoutMs = 20\n[Bridge/B]\nStopAfterPasses = 2\n"));
      application->run();
      const std::string text = log();
      const std::size_t line = text.find(c.logged);
      ASSERT_NE(std::string::npos, line) << text;
      // The text from the start of the line holding the message must begin with "CRIT | ", the
      // level prefix of that line.
      EXPECT_EQ(0u, text.substr(text.rfind('\n', line) + 1).find("CRIT | ")) << text;
      EXPECT_EQ(3u, entriesEnding("[Bridge/A] process result 0 ready 0").size());
      EXPECT_EQ(2u, entriesEnding("[Bridge/B] process result 0 ready 0").size());
      EXPECT_TRUE(application->finished());
      application.reset();
      resip::Log::reset();
      std::filesystem::remove(folder.file("sbc.log"));
   }
}

TEST_F(ApplicationFixture, EveryPassStartsFromASecondAndHonoursALoweredTimeout)
{
   ASSERT_TRUE(start("[Bridge/A]\nTimeoutMs = 200\n[Bridge/B]\nStopAfterPasses = 3\n"));
   const auto begin = std::chrono::steady_clock::now();
   application->run();
   const auto elapsed = std::chrono::steady_clock::now() - begin;
   // Three waits of 200 ms take at least 600 ms, over the 550 ms bound, while three full 1000 ms
   // waits would exceed 2500 ms.
   EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
   EXPECT_GE(elapsed, std::chrono::milliseconds(550));
   // Every pass starts from the 1000 ms default: A, built first, sees 1000 and lowers it to 200,
   // which B then sees.
   EXPECT_EQ(3u, entriesEnding("[Bridge/A] build timeout 1000").size());
   EXPECT_EQ(3u, entriesEnding("[Bridge/B] build timeout 200").size());
}

TEST_F(ApplicationFixture, SelectResultReachesEveryBridge)
{
   // A's ready pipe makes the select return 1 at once, and that one result and ready count reach
   // both bridges. Finishing under 900 ms shows the wait did not run to the 1000 ms default.
   ASSERT_TRUE(start("[Bridge/A]\nReadyPipe = 1\n[Bridge/B]\nStopAfterPasses = 1\n"));
   const auto begin = std::chrono::steady_clock::now();
   application->run();
   EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
   EXPECT_EQ((Entries{"[Bridge/A] process result 1 ready 1", "[Bridge/B] process result 1 ready 1"}),
             entriesEnding(" ready 1"));
}

TEST_F(ApplicationFixture, EchoesTheFirstArgumentAndTheFile)
{
   ASSERT_TRUE(start("[Bridge/A]\n"));
   // Stdout begins with the first argument and the program path, and parse's echo shows the header
   // followed by Finished.
   EXPECT_EQ(0u, stdoutText.find("argument = -c\nApplication's full path-name = ")) << stdoutText;
   EXPECT_NE(std::string::npos, stdoutText.find("** Section: [Bridge/A]\n\nFinished\n")) << stdoutText;
}

}  // namespace
