// The service run mode: the main thread becomes the service control dispatcher's, the run loop runs on
// the service's own thread, and the manager's stop request ends it. The service "TarvokSBC" reports
// running (accepting stop only) as soon as its thread starts and stopped once the loop has finished;
// there are no pending states.
#pragma once

#include "app/Application.h"

namespace ovt
{

// Returns true when the service has stopped, or false at once when the dispatcher cannot be started;
// in that case the failure is logged, a stop is requested and every bridge is stopped here.
bool startService(Application& application);

// False, after logging the failure as startService would, when no service manager started the process:
// start-up asks before it builds a bridge, so that nothing is bound or connected in vain.
bool serviceCanStart();

}  // namespace ovt
