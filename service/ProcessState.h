// The state of the running process that the lower layers read without knowing the application: the
// configuration root and the two flags of the stop sequence. The application registers its state once
// at start and keeps it registered until the process ends; bridges' RTP threads poll `stopRequested`,
// the service's control handler waits for `finished`. Both flags are shared without a lock.
#pragma once

#include <atomic>

namespace ovt
{

class ConfigSection;

struct ProcessState
{
   // Set once by a stop request; the run loop ends between passes and every RTP thread ends.
   std::atomic<bool> stopRequested{false};
   // Set once the run loop has ended and every bridge is stopped.
   std::atomic<bool> finished{false};
   // The application's configuration root; null until the application registers it.
   const ConfigSection* configRoot = nullptr;
};

// The registered state, or null when no application is running (tests, tools).
ProcessState* currentProcess();
// Registers the application's state (null to unregister). The state must outlive every reader.
void setCurrentProcess(ProcessState* state);

// True once a stop of the registered process has been requested; false when none is registered.
bool stopRequested();

}  // namespace ovt
