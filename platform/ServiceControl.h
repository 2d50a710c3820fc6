// The service control manager's process-side calls, on Linux.
//
// StartServiceCtrlDispatcherA runs the first service of its table on a thread of its own and keeps
// the calling thread as the dispatcher's: SIGTERM and SIGINT become SERVICE_CONTROL_STOP, delivered
// to the handler that the service registered, on the dispatcher's thread (the signal handler only
// wakes that thread through a pipe). A stop waits until the service has registered a handler and
// reported that it accepts stop. The dispatcher returns once the service reports SERVICE_STOPPED,
// or when its main function returns without ever registering a handler (nothing could stop it).
//
// Whether a service manager started the process: systemd gives every service it starts
// INVOCATION_ID, and a notify-type service NOTIFY_SOCKET. The process counts as a service when
// NOTIFY_SOCKET is set, or when INVOCATION_ID is set and standard input is not a terminal (an
// interactive shell inside a systemd unit, such as a desktop terminal, keeps its terminal and so
// stays a console program). Otherwise the dispatcher fails with 1063, as on Windows for a program
// not started as a service. Tests select either case with those variables or with the hook in
// ServiceControlTesting.h.
#pragma once

#include "platform/WinTypes.h"

typedef void (*LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, char** argv);
typedef void (*LPHANDLER_FUNCTION)(DWORD control);

struct SERVICE_TABLE_ENTRYA
{
   const char* lpServiceName;
   LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

struct SERVICE_STATUS
{
   DWORD dwServiceType, dwCurrentState, dwControlsAccepted, dwWin32ExitCode, dwServiceSpecificExitCode,
      dwCheckPoint, dwWaitHint;
};

typedef struct ServiceStatusHandle* SERVICE_STATUS_HANDLE;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

// Returns TRUE after the service has stopped; FALSE at once, with GetLastError set, when the
// process was not started by a service manager (1063), a dispatcher already runs (1056) or the
// table is empty (EINVAL).
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);

// Null, with GetLastError set, unless called while the dispatcher runs the service of that name
// (1060) and given a handler (EINVAL).
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler);

// Whether a service manager started this process, by the rule above: false when the dispatcher is
// bound to fail with 1063. Lets a program refuse service mode before it opens anything.
bool processStartedByServiceManager();

// Records the service's status. The handle stays valid after the dispatcher has returned, so a
// late report (a repeated stop) is still taken; it then wakes nobody.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);
