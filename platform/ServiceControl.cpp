/*
 * Runs one service under a single Dispatcher whose fields are guarded by a mutex and shared by the
 * calling thread, the service thread and the test hooks. StartServiceCtrlDispatcherA opens a
 * non-blocking pipe, routes SIGTERM and SIGINT into it and starts the service's main on a new
 * thread. It then loops: wait for a byte on the pipe, turn stop bytes into queued stop controls,
 * and hand deliverable controls to the registered handler. Each state change (handler registered,
 * status reported, main returned, control queued) writes a byte, so the loop rechecks whether
 * dispatch is over. The pipe is closed and the running flag cleared only after the service thread
 * is joined.
 */
#include "platform/ServiceControl.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Kernel.h"
#include "platform/ServiceControlTesting.h"

// Only its address matters: gTheHandle is the one handle issued, and SetServiceStatus compares
// handles by pointer.
struct ServiceStatusHandle
{
   int unused;
};

namespace
{
// Bytes written into the dispatcher's wake-up pipe.
constexpr char kStopSignal = 'S';
// Any byte other than kStopSignal only wakes the loop; awaitWakeUp queues nothing for it.
constexpr char kStateChanged = 'C';

ServiceStatusHandle gTheHandle{0};

// Written before the signal handlers are installed and read by them; -1 when no dispatcher runs.
std::atomic<int> gWakeWriteEnd{-1};

// Reads the write end through an atomic rather than the mutex, since a signal handler may not
// lock; errno is restored because write may change it.
extern "C" void onStopSignal(int)
{
   const int savedErrno = errno;
   const int writeEnd = gWakeWriteEnd.load();
   if (writeEnd >= 0)
   {
      // Non-blocking: a full pipe already holds a wake-up.
      const ssize_t ignored = ::write(writeEnd, &kStopSignal, 1);
      (void)ignored;
   }
   errno = savedErrno;
}

struct Dispatcher
{
   std::mutex mutex;
   ServiceManagerPresence presence = ServiceManagerPresence::FromEnvironment;

   bool running = false;
   std::string serviceName;
   LPHANDLER_FUNCTION handler = nullptr;
   // handleIssued is never cleared, so the handle stays usable after the dispatcher returns and
   // across later runs.
   bool handleIssued = false;
   bool stoppedReported = false;
   bool serviceMainEnded = false;
   DWORD controlsAccepted = 0;
   std::deque<DWORD> pendingControls;
   int wakeReadEnd = -1;
   int wakeWriteEnd = -1;

   SERVICE_STATUS lastStatus{};
   std::size_t reportCount = 0;

   // Caller holds the mutex.
   void wake(char reason) const
   {
      if (wakeWriteEnd >= 0)
      {
         const ssize_t ignored = ::write(wakeWriteEnd, &reason, 1);
         (void)ignored;
      }
   }
};

Dispatcher& dispatcher()
{
   // A function-local static built on first use, so hooks called before any dispatcher runs still
   // find it.
   static Dispatcher theDispatcher;
   return theDispatcher;
}

bool startedByServiceManager(ServiceManagerPresence presence)
{
   switch (presence)
   {
      case ServiceManagerPresence::Present:
         return true;
      case ServiceManagerPresence::Absent:
         return false;
      case ServiceManagerPresence::FromEnvironment:
         break;
   }
   if (std::getenv("NOTIFY_SOCKET"))
   {
      return true;
   }
   return std::getenv("INVOCATION_ID") && !::isatty(STDIN_FILENO);
}

// Routes SIGTERM and SIGINT into the wake-up pipe while it lives; puts the old actions back after.
class StopSignalRoute
{
 public:
   explicit StopSignalRoute(int wakeWriteEnd)
   {
      gWakeWriteEnd.store(wakeWriteEnd);
      struct sigaction action
      {
      };
      action.sa_handler = onStopSignal;
      sigemptyset(&action.sa_mask);
      // SA_RESTART lets most interrupted system calls resume rather than fail with EINTR when a
      // stop arrives.
      action.sa_flags = SA_RESTART;
      ::sigaction(SIGTERM, &action, &mOldTerm);
      ::sigaction(SIGINT, &action, &mOldInt);
   }

   // Restores the actions saved by the constructor, then clears the write end so a later signal
   // writes nowhere.
   ~StopSignalRoute()
   {
      ::sigaction(SIGTERM, &mOldTerm, nullptr);
      ::sigaction(SIGINT, &mOldInt, nullptr);
      gWakeWriteEnd.store(-1);
   }

   StopSignalRoute(const StopSignalRoute&) = delete;
   StopSignalRoute& operator=(const StopSignalRoute&) = delete;

 private:
   struct sigaction mOldTerm
   {
   };
   struct sigaction mOldInt
   {
   };
};

// Waits for the next wake-up and turns stop signals into queued stop controls.
void awaitWakeUp(Dispatcher& d)
{
   pollfd entry{d.wakeReadEnd, POLLIN, 0};
   // poll waits with no timeout; an EINTR simply falls through to the read.
   if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
   {
      // Cannot wait: avoid a busy loop; the next pass rechecks the state.
      Sleep(10);
   }
   char bytes[64];
   ssize_t count = 0;
   // The read end is non-blocking, so the loop drains every queued byte and stops at EAGAIN;
   // several stops in one batch queue several stop controls.
   while ((count = ::read(d.wakeReadEnd, bytes, sizeof(bytes))) > 0)
   {
      std::lock_guard<std::mutex> lock(d.mutex);
      for (ssize_t i = 0; i < count; ++i)
      {
         if (bytes[i] == kStopSignal)
         {
            d.pendingControls.push_back(SERVICE_CONTROL_STOP);
         }
      }
   }
}

// Hands every control the service can take now to its handler, on this (the dispatcher's) thread.
// A stop waits for a handler and for the service to accept it, as the manager would make it wait.
void deliverControls(Dispatcher& d)
{
   for (;;)
   {
      LPHANDLER_FUNCTION handler = nullptr;
      DWORD control = 0;
      {
         std::lock_guard<std::mutex> lock(d.mutex);
         // With no handler yet, controls stay queued until RegisterServiceCtrlHandlerA wakes the
         // loop; after SERVICE_STOPPED none are delivered.
         if (!d.handler || d.stoppedReported)
         {
            return;
         }
         auto deliverable = d.pendingControls.begin();
         // Skips stops the service does not yet accept, so a later control can pass them. With
         // [STOP, INTERROGATE] and no SERVICE_ACCEPT_STOP, INTERROGATE goes first and STOP stays
         // queued.
         while (deliverable != d.pendingControls.end() && *deliverable == SERVICE_CONTROL_STOP &&
                !(d.controlsAccepted & SERVICE_ACCEPT_STOP))
         {
            ++deliverable;
         }
         if (deliverable == d.pendingControls.end())
         {
            return;
         }
         control = *deliverable;
         d.pendingControls.erase(deliverable);
         // The handler is copied and called after the lock is released, so it can call
         // SetServiceStatus, which takes the same mutex.
         handler = d.handler;
      }
      handler(control);
   }
}

bool dispatchIsOver(Dispatcher& d)
{
   std::lock_guard<std::mutex> lock(d.mutex);
   // A main that returns after registering a handler does not end dispatch; in that case only
   // SERVICE_STOPPED does.
   return d.stoppedReported || (d.serviceMainEnded && !d.handler);
}

bool openWakePipe(Dispatcher& d)
{
   int ends[2];
   // O_NONBLOCK makes the signal handler's write fail instead of blocking on a full pipe, and lets
   // awaitWakeUp drain the pipe; O_CLOEXEC keeps both ends out of child programs.
   if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
   {
      SetLastError(static_cast<DWORD>(errno));
      return false;
   }
   d.wakeReadEnd = ends[0];
   d.wakeWriteEnd = ends[1];
   return true;
}

void closeWakePipe(Dispatcher& d)
{
   ::close(d.wakeReadEnd);
   ::close(d.wakeWriteEnd);
   d.wakeReadEnd = -1;
   d.wakeWriteEnd = -1;
}
}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table)
{
   if (!table || !table[0].lpServiceName || !table[0].lpServiceProc)
   {
      SetLastError(static_cast<DWORD>(EINVAL));
      return FALSE;
   }
   Dispatcher& d = dispatcher();
   int wakeWriteEnd = -1;
   {
      std::lock_guard<std::mutex> lock(d.mutex);
      if (!startedByServiceManager(d.presence))
      {
         SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
         return FALSE;
      }
      if (d.running)
      {
         SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
         return FALSE;
      }
      if (!openWakePipe(d))
      {
         return FALSE;
      }
      // All per-run state is reset under the same lock that tests running, so two concurrent calls
      // cannot both start.
      d.running = true;
      d.serviceName = table[0].lpServiceName;
      d.handler = nullptr;
      d.stoppedReported = false;
      d.serviceMainEnded = false;
      d.controlsAccepted = 0;
      d.pendingControls.clear();
      wakeWriteEnd = d.wakeWriteEnd;
   }

   {
      // The route lives until after the join, so signals keep reaching the pipe for as long as the
      // service thread runs.
      const StopSignalRoute route(wakeWriteEnd);
      const LPSERVICE_MAIN_FUNCTIONA serviceMain = table[0].lpServiceProc;
      // The name is copied under the lock into a writable buffer because argv takes char*.
      std::thread serviceThread([&d, serviceMain] {
         std::vector<char> name;
         {
            std::lock_guard<std::mutex> lock(d.mutex);
            name.assign(d.serviceName.begin(), d.serviceName.end());
         }
         name.push_back('\0');
         char* argv[] = {name.data(), nullptr};
         serviceMain(1, argv);
         std::lock_guard<std::mutex> lock(d.mutex);
         d.serviceMainEnded = true;
         d.wake(kStateChanged);
      });

      while (!dispatchIsOver(d))
      {
         awaitWakeUp(d);
         deliverControls(d);
      }
      // The join follows the loop: when SERVICE_STOPPED ends dispatch, the service main may still
      // be running its remaining code.
      serviceThread.join();
   }

   std::lock_guard<std::mutex> lock(d.mutex);
   closeWakePipe(d);
   d.running = false;
   d.handler = nullptr;
   return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler)
{
   if (!name || !handler)
   {
      SetLastError(static_cast<DWORD>(EINVAL));
      return nullptr;
   }
   Dispatcher& d = dispatcher();
   std::lock_guard<std::mutex> lock(d.mutex);
   // The name must equal the table's first entry exactly, with a case-sensitive comparison.
   if (!d.running || d.serviceName != name)
   {
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
      return nullptr;
   }
   d.handler = handler;
   d.handleIssued = true;
   d.wake(kStateChanged);
   return &gTheHandle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status)
{
   if (!status)
   {
      SetLastError(static_cast<DWORD>(EINVAL));
      return FALSE;
   }
   Dispatcher& d = dispatcher();
   std::lock_guard<std::mutex> lock(d.mutex);
   if (handle != &gTheHandle || !d.handleIssued)
   {
      SetLastError(static_cast<DWORD>(EBADF));
      return FALSE;
   }
   d.lastStatus = *status;
   ++d.reportCount;
   // Each report replaces the accepted controls, so a stop held back in the queue becomes
   // deliverable once a report includes SERVICE_ACCEPT_STOP and its wake byte arrives.
   d.controlsAccepted = status->dwControlsAccepted;
   if (status->dwCurrentState == SERVICE_STOPPED)
   {
      d.stoppedReported = true;
   }
   d.wake(kStateChanged);
   return TRUE;
}

bool processStartedByServiceManager()
{
   Dispatcher& d = dispatcher();
   std::lock_guard<std::mutex> lock(d.mutex);
   return startedByServiceManager(d.presence);
}

void setServiceManagerPresenceForTesting(ServiceManagerPresence presence)
{
   Dispatcher& d = dispatcher();
   std::lock_guard<std::mutex> lock(d.mutex);
   d.presence = presence;
}

bool sendServiceControlForTesting(DWORD control)
{
   Dispatcher& d = dispatcher();
   std::lock_guard<std::mutex> lock(d.mutex);
   if (!d.running)
   {
      return false;
   }
   d.pendingControls.push_back(control);
   d.wake(kStateChanged);
   return true;
}

SERVICE_STATUS lastServiceStatusForTesting()
{
   Dispatcher& d = dispatcher();
   std::lock_guard<std::mutex> lock(d.mutex);
   return d.lastStatus;
}

std::size_t serviceStatusReportCountForTesting()
{
   Dispatcher& d = dispatcher();
   std::lock_guard<std::mutex> lock(d.mutex);
   return d.reportCount;
}

void resetServiceControlForTesting()
{
   Dispatcher& d = dispatcher();
   std::lock_guard<std::mutex> lock(d.mutex);
   // Leaves running, the handler and the queue untouched: only presence and the report record are
   // reset.
   d.presence = ServiceManagerPresence::FromEnvironment;
   d.lastStatus = SERVICE_STATUS{};
   d.reportCount = 0;
}
