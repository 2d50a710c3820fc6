// See FailingAllocator.h. Only the plain forms are replaced; the array forms and the sized delete
// come to these through the library's defaults.
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace
{
// Allocations still allowed on this thread; negative: no limit.
thread_local long allocationsLeft = -1;
}  // namespace

namespace memorytest
{
void failAllocationsAfter(long allowed) { allocationsLeft = allowed; }
void stopFailing() { allocationsLeft = -1; }
}  // namespace memorytest

void* operator new(std::size_t size)
{
   if (allocationsLeft == 0)
   {
      throw std::bad_alloc();
   }
   if (allocationsLeft > 0)
   {
      --allocationsLeft;
   }
   if (void* block = std::malloc(size == 0 ? 1 : size))
   {
      return block;
   }
   throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
