#include "app/Service.h"

#include <string>

#include "platform/Kernel.h"
#include "platform/ServiceControl.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{
const char* const kServiceName = "TarvokSBC";
constexpr DWORD kWaitHintMs = 120000;
constexpr DWORD kFinishedPollMs = 100;
constexpr DWORD kFormatFromSystem = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;

// Written by serviceMain before the handler can receive a stop, afterwards only by the handler.
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{};

// The system's text for an error code; empty when it has none.
std::string systemErrorText(DWORD code)
{
   char* text = nullptr;
   const DWORD length =
      FormatMessageA(kFormatFromSystem, nullptr, code, LANG_NEUTRAL_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
   std::string result;
   if (length > 0 && text != nullptr)
   {
      result.assign(text, length);
   }
   LocalFree(text);
   // The system's texts end with a line end; the advice that may follow belongs on the same line.
   while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
   {
      result.pop_back();
   }
   return result;
}

// An operator who left out -c by mistake learns what to do; other failures speak for themselves.
const char* whatToDoInstead(DWORD code)
{
   return code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
             ? " Not started by a service manager: run with -c for the console, or under systemd."
             : "";
}

void logStartFailure(DWORD code)
{
   OVT_LOG(LogLevel::Crit, "Failed to start service: " << systemErrorText(code) << whatToDoInstead(code));
}

void serviceCtrlHandler(DWORD control)
{
   if (control != SERVICE_CONTROL_STOP)
   {
      return;
   }
   Application* application = Application::instance();
   if (application != nullptr)
   {
      application->requestStop();
      while (!application->finished())
      {
         Sleep(kFinishedPollMs);
      }
   }
   gStatus.dwCurrentState = SERVICE_STOPPED;
   SetServiceStatus(gStatusHandle, &gStatus);
}

void serviceMain(DWORD, char**)
{
   gStatusHandle = RegisterServiceCtrlHandlerA(kServiceName, serviceCtrlHandler);
   if (gStatusHandle == nullptr)
   {
      return;
   }
   gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
   gStatus.dwCurrentState = SERVICE_RUNNING;
   gStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
   gStatus.dwWin32ExitCode = 0;
   gStatus.dwServiceSpecificExitCode = 0;
   gStatus.dwCheckPoint = 0;
   gStatus.dwWaitHint = kWaitHintMs;
   SetServiceStatus(gStatusHandle, &gStatus);

   if (Application* application = Application::instance())
   {
      application->run();
   }
}
}  // namespace

bool startService(Application& application)
{
   Application::setInstance(&application);
   const SERVICE_TABLE_ENTRYA table[] = {{kServiceName, serviceMain}, {nullptr, nullptr}};
   if (StartServiceCtrlDispatcherA(table))
   {
      return true;
   }
   logStartFailure(GetLastError());
   application.requestStop();
   application.stopBridges();
   return false;
}

bool serviceCanStart()
{
   if (processStartedByServiceManager())
   {
      return true;
   }
   logStartFailure(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
   return false;
}

}  // namespace ovt
