/*
 * Hands lower layers the registered configuration root, or a shared empty fallback.
 */
#include "service/ConfigRoot.h"

#include "service/ProcessState.h"

namespace ovt
{

const ConfigSection& configRoot()
{
   const ProcessState* state = currentProcess();
   if (state != nullptr && state->configRoot != nullptr)
   {
      return *state->configRoot;
   }
   // Built once, on first use, and kept until the process exits.
   static const ConfigSection fallback("Dummy");
   return fallback;
}

}  // namespace ovt
