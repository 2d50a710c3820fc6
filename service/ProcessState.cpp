/*
 * Holds the registration in one function-local atomic pointer, created on first use, so any thread
 * reads the latest registration without a lock.
 */
#include "service/ProcessState.h"

namespace ovt
{

namespace
{
std::atomic<ProcessState*>& registered()
{
   static std::atomic<ProcessState*> state{nullptr};
   return state;
}
}  // namespace

ProcessState* currentProcess() { return registered().load(); }

void setCurrentProcess(ProcessState* state) { registered().store(state); }

bool stopRequested()
{
   const ProcessState* state = currentProcess();
   return state != nullptr && state->stopRequested.load();
}

}  // namespace ovt
