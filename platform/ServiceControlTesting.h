// Test hooks of the service control stand-in: choose whether the process counts as started by a
// service manager, send a control code as the manager would, and read what the service reported.
#pragma once

#include <cstddef>

#include "platform/ServiceControl.h"

enum class ServiceManagerPresence
{
   FromEnvironment,
   Present,
   Absent
};

void setServiceManagerPresenceForTesting(ServiceManagerPresence presence);

// Queues a control for the running dispatcher, to be delivered on its thread like a stop signal
// (a stop waits until the service accepts it). False when no dispatcher runs.
bool sendServiceControlForTesting(DWORD control);

// The last status passed to SetServiceStatus and the number of reports since the last reset.
SERVICE_STATUS lastServiceStatusForTesting();
std::size_t serviceStatusReportCountForTesting();
// Forgets the reports and returns to FromEnvironment.
void resetServiceControlForTesting();
