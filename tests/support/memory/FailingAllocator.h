// The global allocator of this test binary, which can be told to fail: after `allowed` more
// allocations on the calling thread every further one throws std::bad_alloc, as on a process that
// has reached its address-space limit, until the test lets it go again.
#pragma once

namespace memorytest
{

void failAllocationsAfter(long allowed);
void stopFailing();

// Fails allocations for as long as it lives.
struct AllocationFailure
{
   explicit AllocationFailure(long allowed) { failAllocationsAfter(allowed); }
   ~AllocationFailure() { stopFailing(); }
   AllocationFailure(const AllocationFailure&) = delete;
   AllocationFailure& operator=(const AllocationFailure&) = delete;
};

}  // namespace memorytest
