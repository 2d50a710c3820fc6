// The console's stop request: Ctrl-C (SIGINT) and SIGTERM call the given function, on whichever thread
// the signal lands, so it may only do what a signal handler may (store to a lock-free atomic). The
// handler is installed explicitly, not left to the inherited disposition: a program started in the
// background of a script inherits SIGINT ignored and would otherwise never hear it. The first signal
// puts both default actions back, so a second one ends a stop that hangs.
#pragma once

using ConsoleStopFunction = void (*)();

void installConsoleStopHandler(ConsoleStopFunction onStop);
