/*
 * Tests the application's service mode against a simulated service manager. Without a manager,
 * start-up is refused before any bridge is built. A dispatcher that cannot start stops the bridges
 * at once. A stop control ends the run loop, and only then is the stopped state reported. The
 * fixture clears the journal and the service-control test state on both construction and
 * destruction, so one test's reports cannot reach the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/Kernel.h"
#include "platform/ServiceControlTesting.h"
#include "resip/rutil/Log.h"
#include "app/Application.h"
#include "app/Service.h"
#include "tests/app/StandInBridge.h"
#include "tests/service/TestFiles.h"

namespace
{

using testsupport::Journal;
using testsupport::ScratchFolder;

class ServiceFixture : public testing::Test
{
 protected:
   ServiceFixture()
   {
      Journal::instance().clear();
      resetServiceControlForTesting();
   }
   ~ServiceFixture() override
   {
      application.reset();
      resip::Log::reset();
      resetServiceControlForTesting();
   }

   bool start(const std::string& bridges)
   {
      const std::string file = folder.write("sbc.ini", "[Log]\nType = file\nLevel = VERBOSE\nFile = " +
                                                          folder.file("sbc.log") + "\n" + bridges);
      application = std::make_unique<ovt::Application>(testsupport::standInFactory());
      // The instance is set before start, so code that reaches the application through it during
      // start-up finds this one.
      ovt::Application::setInstance(application.get());
      // Console output is captured and then discarded, keeping it out of the test output.
      testing::internal::CaptureStdout();
      const bool started = application->start({file});
      testing::internal::GetCapturedStdout();
      return started;
   }

   std::string log() const { return testsupport::readFile(folder.file("sbc.log")); }

   // The one line that says the dispatcher could not start and what to do instead.
   static std::string notStartedByAManager()
   {
      char* text = nullptr;
      // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, which is why it is
      // released with LocalFree below.
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                     ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, LANG_NEUTRAL_DEFAULT, reinterpret_cast<LPSTR>(&text), 0,
                     nullptr);
      std::string systemText(text != nullptr ? text : "");
      LocalFree(text);
      // System message text ends in CR/LF, which would split the expected line, so the trailing
      // CR/LF is trimmed.
      while (!systemText.empty() && (systemText.back() == '\r' || systemText.back() == '\n'))
      {
         systemText.pop_back();
      }
      EXPECT_FALSE(systemText.empty());
      // The leading "| " is the separator that comes before the message text in each log line.
      return "| Failed to start service: " + systemText +
             " Not started by a service manager: run with -c for the console, or under systemd.\n";
   }

   ScratchFolder folder;
   std::unique_ptr<ovt::Application> application;
};

TEST_F(ServiceFixture, WithoutServiceManagerStartUpRefusesBeforeAnyBridge)
{
   setServiceManagerPresenceForTesting(ServiceManagerPresence::Absent);
   EXPECT_FALSE(start("[Bridge/B]\n[Bridge/A]\n"));

   // A refused start leaves no bridge built, no journal entry, no host-name line and no status
   // report.
   EXPECT_EQ(0u, application->bridgeCount());
   EXPECT_TRUE(Journal::instance().entries().empty());
   const std::string logText = log();
   EXPECT_NE(std::string::npos, logText.find("CRIT | ")) << logText;
   EXPECT_NE(std::string::npos, logText.find(notStartedByAManager())) << logText;
   EXPECT_EQ(std::string::npos, logText.find("Local host name")) << logText;
   EXPECT_EQ(0u, serviceStatusReportCountForTesting());
}

TEST_F(ServiceFixture, ADispatcherThatCannotStartStopsTheBridgesAtOnce)
{
   // The manager is gone between start-up and the dispatcher's start.
   setServiceManagerPresenceForTesting(ServiceManagerPresence::Present);
   ASSERT_TRUE(start("[Bridge/B]\n[Bridge/A]\n"));
   // Start-up saw the manager, so only the dispatcher's start meets its absence.
   setServiceManagerPresenceForTesting(ServiceManagerPresence::Absent);
   EXPECT_FALSE(ovt::startService(*application));

   EXPECT_TRUE(application->stopRequested());
   // The stop is requested, but the run does not finish, so "** Main thread exits." is never
   // logged.
   EXPECT_FALSE(application->finished());
   EXPECT_EQ(1u, Journal::instance().count("[Bridge/A] stopped"));
   EXPECT_EQ(1u, Journal::instance().count("[Bridge/B] stopped"));
   const auto entries = Journal::instance().entries();
   // Both bridges are stopped exactly once, and B, the first section, is the last one stopped.
   EXPECT_EQ("[Bridge/B] stopped", entries.back());

   const std::string logText = log();
   EXPECT_NE(std::string::npos, logText.find(notStartedByAManager())) << logText;
   EXPECT_EQ(std::string::npos, logText.find("** Main thread exits.")) << logText;
   EXPECT_EQ(0u, serviceStatusReportCountForTesting());
}

TEST_F(ServiceFixture, StopControlEndsTheLoopThenReportsStopped)
{
   setServiceManagerPresenceForTesting(ServiceManagerPresence::Present);
   ASSERT_TRUE(start("[Bridge/A]\nTimeoutMs = 50\n"));

   std::thread manager([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Waits for two passes of bridge A, about 50 ms each, so the loop is surely running, with a
      // 10 s deadline in case it never does.
      while (Journal::instance().count("[Bridge/A] process result 0 ready 0") < 2 &&
             std::chrono::steady_clock::now() < deadline)
      {
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const std::size_t reportsBefore = serviceStatusReportCountForTesting();
      const SERVICE_STATUS running = lastServiceStatusForTesting();
      EXPECT_EQ(SERVICE_RUNNING, running.dwCurrentState);
      // Other controls change nothing and report nothing.
      sendServiceControlForTesting(SERVICE_CONTROL_INTERROGATE);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(reportsBefore, serviceStatusReportCountForTesting());
      EXPECT_FALSE(application->stopRequested());
      sendServiceControlForTesting(SERVICE_CONTROL_STOP);
   });
   ovt::startService(*application);
   manager.join();

   EXPECT_TRUE(application->finished());
   // The two reports are RUNNING, seen by the manager thread, and STOPPED. The interrogate control
   // added none.
   EXPECT_EQ(2u, serviceStatusReportCountForTesting());
   const SERVICE_STATUS status = lastServiceStatusForTesting();
   EXPECT_EQ(SERVICE_WIN32_OWN_PROCESS, status.dwServiceType);
   EXPECT_EQ(SERVICE_STOPPED, status.dwCurrentState);
   EXPECT_EQ(SERVICE_ACCEPT_STOP, status.dwControlsAccepted);
   EXPECT_EQ(0u, status.dwWin32ExitCode);
   EXPECT_EQ(0u, status.dwServiceSpecificExitCode);
   EXPECT_EQ(0u, status.dwCheckPoint);
   EXPECT_EQ(120000u, status.dwWaitHint);
   EXPECT_EQ(1u, Journal::instance().count("[Bridge/A] stopped"));
   const std::string logText = log();
   // Bridge A's stop is logged before the main thread's exit line.
   EXPECT_LT(logText.find("stand-in [Bridge/A] stopped"), logText.find("** Main thread exits.")) << logText;
}

}  // namespace
