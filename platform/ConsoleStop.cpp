/*
 * Keeps the stop function in an atomic that the signal handler can read, and points both SIGINT
 * and SIGTERM at one handler.
 */
#include "platform/ConsoleStop.h"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace
{
std::atomic<ConsoleStopFunction> gOnStop{nullptr};

void setAction(int signalNumber, void (*handler)(int))
{
   struct sigaction action
   {
   };
   action.sa_handler = handler;
   sigemptyset(&action.sa_mask);
   ::sigaction(signalNumber, &action, nullptr);
}

extern "C" void onConsoleStopSignal(int)
{
   // errno is saved and restored because sigaction or the callback may change it under the
   // interrupted code.
   const int savedErrno = errno;
   setAction(SIGINT, SIG_DFL);
   setAction(SIGTERM, SIG_DFL);
   if (const ConsoleStopFunction onStop = gOnStop.load())
   {
      onStop();
   }
   errno = savedErrno;
}
}  // namespace

void installConsoleStopHandler(ConsoleStopFunction onStop)
{
   gOnStop.store(onStop);
   setAction(SIGINT, onConsoleStopSignal);
   setAction(SIGTERM, onConsoleStopSignal);
}
