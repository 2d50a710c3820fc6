// Test hook of the adapter list: a stand-in list that currentAdapterList (and so
// GetAdaptersAddresses) returns until the reset.
#pragma once

#include <vector>

#include "platform/AdapterList.h"

void setAdapterListForTesting(std::vector<AdapterDescription> adapters);
void resetAdapterListForTesting();
