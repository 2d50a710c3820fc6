/*
 * Drives the Windows-style service API from platform/ServiceControl.h through a sample service:
 * StartServiceCtrlDispatcherA runs the table's service main, which registers sampleHandler,
 * reports SERVICE_RUNNING and waits for a stop, while SIGINT, SIGTERM or the hook
 * sendServiceControlForTesting deliver controls that must reach the handler on the dispatcher's
 * own thread. What the service sees goes into the globals gObserved and gStatus, which the fixture
 * resets before each test together with the library's test state, and the status reports the
 * library recorded are read back through the *ForTesting accessors. dispatch runs each dispatcher
 * under a watchdog, so a dispatcher that never returns fails the test instead of blocking it. By
 * default the fixture forces a service manager to be present; single tests switch that.
 */
#include "platform/ServiceControl.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Kernel.h"
#include "platform/ServiceControlTesting.h"

namespace
{

const char* const kName = "TestService";

// What the sample service below saw; reset by the fixture.
struct Observed
{
   std::atomic<bool> stopRequested{false};
   std::atomic<bool> finished{false};
   std::atomic<int> stopSignal{0};  // raised from the service thread once running, 0 for none
   // Makes the service main send itself SIGINT before it reports running, to check that the stop
   // is held back until STOP is accepted.
   std::atomic<bool> raiseBeforeAccepting{false};
   std::vector<DWORD> controls;  // written on the dispatcher's thread only
   std::thread::id handlerThread;
   std::string argv0;
   // Set by RegisterServiceCtrlHandlerA in the service main; the handler uses it for its final
   // report, also when called after the dispatcher has returned.
   SERVICE_STATUS_HANDLE handle = nullptr;
   std::atomic<bool> handlerCalledBeforeAccepting{false};
   // Outcome of a dispatcher started from inside the service main while the outer one is running.
   BOOL nestedDispatcherResult = TRUE;
   DWORD nestedDispatcherError = 0;
} gObserved;

// The handler changes only dwCurrentState, so its SERVICE_STOPPED report keeps the type and wait
// hint that reportRunning put here.
SERVICE_STATUS gStatus{};

// Records every control and the thread it arrived on; on STOP it waits up to 5 s (500 × 10 ms) for
// the service main to leave its loop, then reports SERVICE_STOPPED.
void sampleHandler(DWORD control)
{
   gObserved.controls.push_back(control);
   gObserved.handlerThread = std::this_thread::get_id();
   if (control != SERVICE_CONTROL_STOP)
   {
      return;
   }
   gObserved.stopRequested = true;
   for (int i = 0; i < 500 && !gObserved.finished; ++i)
   {
      Sleep(10);
   }
   gStatus.dwCurrentState = SERVICE_STOPPED;
   SetServiceStatus(gObserved.handle, &gStatus);
}

void reportRunning()
{
   // Own-process type, running, accepting only STOP, with a 120000 ms wait hint that the tests
   // later find in the STOPPED report.
   gStatus = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 120000};
   SetServiceStatus(gObserved.handle, &gStatus);
}

// Runs until a stop arrives, as a real service's loop would.
void sampleServiceMain(DWORD argc, char** argv)
{
   // The tests expect argv[0] to be the service name from the table.
   gObserved.argv0 = argc > 0 ? argv[0] : "";
   gObserved.handle = RegisterServiceCtrlHandlerA(kName, sampleHandler);
   if (!gObserved.handle)
   {
      return;
   }
   // The signal arrives before the service says it accepts STOP; after 100 ms the handler must
   // still have received nothing, since the control is held until reportRunning.
   if (gObserved.raiseBeforeAccepting)
   {
      ::kill(::getpid(), SIGINT);
      Sleep(100);
      gObserved.handlerCalledBeforeAccepting = !gObserved.controls.empty();
   }
   // Starting a dispatcher inside the running one must fail with ERROR_SERVICE_ALREADY_RUNNING;
   // result and error are kept for the test that checks them.
   const SERVICE_TABLE_ENTRYA nested[] = {{kName, sampleServiceMain}, {nullptr, nullptr}};
   gObserved.nestedDispatcherResult = StartServiceCtrlDispatcherA(nested);
   gObserved.nestedDispatcherError = GetLastError();

   reportRunning();
   // The signal is sent only after RUNNING with ACCEPT_STOP is reported, so the control can be
   // delivered at once.
   if (gObserved.stopSignal != 0)
   {
      ::kill(::getpid(), gObserved.stopSignal);
   }
   // Waits at most 5 s for the handler to see STOP, then sets finished so the handler's own wait
   // ends and it sends the final report.
   for (int i = 0; i < 500 && !gObserved.stopRequested; ++i)
   {
      Sleep(10);
   }
   gObserved.finished = true;
}

// Returns at once without registering a handler, so no status is ever reported.
void serviceMainWithoutHandler(DWORD, char**) {}

// The all-null entry ends the table.
const SERVICE_TABLE_ENTRYA kTable[] = {{kName, sampleServiceMain}, {nullptr, nullptr}};

// Runs the dispatcher; should it not end within 10 s, stops the service through the test hook so
// that the test fails instead of hanging.
BOOL dispatch(const SERVICE_TABLE_ENTRYA* table)
{
   std::atomic<bool> done{false};
   std::atomic<bool> rescued{false};
   // After 10 s (1000 × 10 ms) without the dispatcher returning, the watchdog sends STOP every 100
   // ms, up to 100 times, and marks rescued so the test fails.
   std::thread watchdog([&done, &rescued] {
      for (int i = 0; i < 1000 && !done; ++i)
      {
         Sleep(10);
      }
      for (int i = 0; i < 100 && !done; ++i)
      {
         rescued = true;
         sendServiceControlForTesting(SERVICE_CONTROL_STOP);
         Sleep(100);
      }
   });
   const BOOL result = StartServiceCtrlDispatcherA(table);
   // done must be set before join, or the watchdog would wait out its full 10 s and then send its
   // rescue STOPs.
   done = true;
   watchdog.join();
   EXPECT_FALSE(rescued) << "the dispatcher did not end by itself";
   return result;
}

class ServiceControl : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      // Clears the library's dispatcher state and forces a service manager to be present, so a
      // dispatch does not depend on the environment the tests run in.
      resetServiceControlForTesting();
      setServiceManagerPresenceForTesting(ServiceManagerPresence::Present);
      gObserved.stopRequested = false;
      gObserved.finished = false;
      gObserved.stopSignal = 0;
      gObserved.raiseBeforeAccepting = false;
      gObserved.controls.clear();
      gObserved.handlerThread = std::thread::id();
      gObserved.argv0.clear();
      gObserved.handle = nullptr;
      gObserved.handlerCalledBeforeAccepting = false;
      gStatus = SERVICE_STATUS{};
   }

   void TearDown() override { resetServiceControlForTesting(); }
};

TEST_F(ServiceControl, StopSignalReachesTheHandlerOnTheDispatchersThreadAndEndsTheDispatch)
{
   for (const int signalNumber : {SIGTERM, SIGINT})
   {
      // Called again so the second signal starts from the same clean state as the first; gtest
      // already called it once for the test.
      SetUp();
      gObserved.stopSignal = signalNumber;
      EXPECT_EQ(TRUE, dispatch(kTable)) << "signal " << signalNumber;
      EXPECT_EQ(std::vector<DWORD>{SERVICE_CONTROL_STOP}, gObserved.controls) << "signal " << signalNumber;
      EXPECT_EQ(std::this_thread::get_id(), gObserved.handlerThread) << "signal " << signalNumber;
      EXPECT_EQ(kName, gObserved.argv0);
      // Exactly two reports: RUNNING from the service main and STOPPED from the handler.
      EXPECT_EQ(2U, serviceStatusReportCountForTesting());
      const SERVICE_STATUS last = lastServiceStatusForTesting();
      EXPECT_EQ(SERVICE_STOPPED, last.dwCurrentState);
      EXPECT_EQ(SERVICE_WIN32_OWN_PROCESS, last.dwServiceType);
      // The STOPPED report carries the type and wait hint left in gStatus by reportRunning.
      EXPECT_EQ(120000UL, last.dwWaitHint);
   }
}

TEST_F(ServiceControl, HandleStillTakesAReportAfterTheDispatcherReturned)
{
   gObserved.stopSignal = SIGTERM;
   ASSERT_EQ(TRUE, dispatch(kTable));
   ASSERT_NE(nullptr, gObserved.handle);
   const std::size_t reports = serviceStatusReportCountForTesting();
   // finished is already true, so the handler reports STOPPED at once; the handle from the
   // finished dispatch still records that report.
   sampleHandler(SERVICE_CONTROL_STOP);
   EXPECT_EQ(reports + 1, serviceStatusReportCountForTesting());
   EXPECT_EQ(SERVICE_STOPPED, lastServiceStatusForTesting().dwCurrentState);
}

TEST_F(ServiceControl, OtherControlsReachTheHandlerWithoutStopping)
{
   // Waits for the first status report, RUNNING, before sending controls; INTERROGATE must reach
   // the handler without ending the service, and the later STOP ends it.
   std::thread manager([] {
      for (int i = 0; i < 500 && serviceStatusReportCountForTesting() == 0; ++i)
      {
         Sleep(10);
      }
      sendServiceControlForTesting(SERVICE_CONTROL_INTERROGATE);
      Sleep(50);
      sendServiceControlForTesting(SERVICE_CONTROL_STOP);
   });
   EXPECT_EQ(TRUE, dispatch(kTable));
   manager.join();
   EXPECT_EQ((std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP}), gObserved.controls);
   EXPECT_EQ(SERVICE_STOPPED, lastServiceStatusForTesting().dwCurrentState);
}

TEST_F(ServiceControl, StopWaitsUntilTheServiceAcceptsIt)
{
   gObserved.raiseBeforeAccepting = true;
   EXPECT_EQ(TRUE, dispatch(kTable));
   // SIGINT was sent before RUNNING; the handler saw nothing during the 100 ms wait and got the
   // STOP afterwards, exactly once.
   EXPECT_FALSE(gObserved.handlerCalledBeforeAccepting);
   EXPECT_EQ(std::vector<DWORD>{SERVICE_CONTROL_STOP}, gObserved.controls);
}

TEST_F(ServiceControl, ASecondDispatcherIsRefusedWhileOneRuns)
{
   gObserved.stopSignal = SIGTERM;
   EXPECT_EQ(TRUE, dispatch(kTable));
   EXPECT_EQ(FALSE, gObserved.nestedDispatcherResult);
   EXPECT_EQ(ERROR_SERVICE_ALREADY_RUNNING, gObserved.nestedDispatcherError);
}

TEST_F(ServiceControl, ReturnsWhenTheServiceEndsWithoutAHandler)
{
   const SERVICE_TABLE_ENTRYA table[] = {{kName, serviceMainWithoutHandler}, {nullptr, nullptr}};
   EXPECT_EQ(TRUE, dispatch(table));
   // No handler was registered, so nothing was reported, yet the dispatcher returns TRUE once the
   // service main ends.
   EXPECT_EQ(0U, serviceStatusReportCountForTesting());
}

TEST_F(ServiceControl, PutsTheSignalActionsBackAfterwards)
{
   struct sigaction before
   {
   };
   ASSERT_EQ(0, ::sigaction(SIGTERM, nullptr, &before));
   gObserved.stopSignal = SIGTERM;
   ASSERT_EQ(TRUE, dispatch(kTable));
   struct sigaction after
   {
   };
   ASSERT_EQ(0, ::sigaction(SIGTERM, nullptr, &after));
   // The dispatcher handles SIGTERM for the run and must restore the handler that was installed
   // before.
   EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST_F(ServiceControl, CallsOutsideADispatcherFail)
{
   // With no dispatcher running, registration fails with ERROR_SERVICE_DOES_NOT_EXIST, a null
   // handle takes no report, the test hook delivers nothing, and a null or empty table is refused.
   EXPECT_EQ(nullptr, RegisterServiceCtrlHandlerA(kName, sampleHandler));
   EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
   SERVICE_STATUS status{};
   EXPECT_EQ(FALSE, SetServiceStatus(nullptr, &status));
   EXPECT_FALSE(sendServiceControlForTesting(SERVICE_CONTROL_STOP));
   EXPECT_EQ(FALSE, StartServiceCtrlDispatcherA(nullptr));
   const SERVICE_TABLE_ENTRYA empty[] = {{nullptr, nullptr}};
   EXPECT_EQ(FALSE, StartServiceCtrlDispatcherA(empty));
}

// Restores the two variables that decide whether a service manager started the process.
class SavedEnvironment
{
 public:
   SavedEnvironment() : mNotify(save("NOTIFY_SOCKET")), mInvocation(save("INVOCATION_ID")) {}
   ~SavedEnvironment()
   {
      restore("NOTIFY_SOCKET", mNotify);
      restore("INVOCATION_ID", mInvocation);
   }

 private:
   // Records whether the variable was set as well as its value, so a variable that was unset is
   // unset again rather than set to an empty string.
   static std::pair<bool, std::string> save(const char* name)
   {
      const char* value = std::getenv(name);
      return {value != nullptr, value ? value : ""};
   }
   static void restore(const char* name, const std::pair<bool, std::string>& saved)
   {
      if (saved.first)
      {
         ::setenv(name, saved.second.c_str(), 1);
      }
      else
      {
         ::unsetenv(name);
      }
   }
   std::pair<bool, std::string> mNotify;
   std::pair<bool, std::string> mInvocation;
};

TEST_F(ServiceControl, ServiceManagerIsRecognisedFromSystemdsVariables)
{
   const SavedEnvironment saved;
   // The library now decides from NOTIFY_SOCKET and INVOCATION_ID instead of the answer forced in
   // SetUp.
   setServiceManagerPresenceForTesting(ServiceManagerPresence::FromEnvironment);
   const SERVICE_TABLE_ENTRYA table[] = {{kName, serviceMainWithoutHandler}, {nullptr, nullptr}};

   // The question a program asks before it opens anything gets the dispatcher's answer.
   ::unsetenv("NOTIFY_SOCKET");
   ::unsetenv("INVOCATION_ID");
   SetLastError(0);
   EXPECT_FALSE(processStartedByServiceManager());
   EXPECT_EQ(FALSE, StartServiceCtrlDispatcherA(table));
   EXPECT_EQ(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, GetLastError());

   ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
   EXPECT_TRUE(processStartedByServiceManager());
   EXPECT_EQ(TRUE, dispatch(table));

   ::unsetenv("NOTIFY_SOCKET");
   ::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
   // INVOCATION_ID alone counts only when standard input is not a terminal, so the expected
   // answers follow isatty.
   EXPECT_EQ(::isatty(STDIN_FILENO) == 0, processStartedByServiceManager());
   EXPECT_EQ(::isatty(STDIN_FILENO) ? FALSE : TRUE, StartServiceCtrlDispatcherA(table));
}

TEST_F(ServiceControl, WithoutAServiceManagerFailsWithWindowsCode)
{
   setServiceManagerPresenceForTesting(ServiceManagerPresence::Absent);
   EXPECT_FALSE(processStartedByServiceManager());
   SetLastError(0);
   EXPECT_EQ(FALSE, StartServiceCtrlDispatcherA(kTable));
   EXPECT_EQ(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, GetLastError());
   // The dispatcher fails without running the service, so nothing is reported.
   EXPECT_EQ(0U, serviceStatusReportCountForTesting());
}

}  // namespace
