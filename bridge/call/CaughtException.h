// The one way the call sessions' entry points report an exception they stop: the SIP library's, a
// standard one or any other, each with its own ERR line and the caller's context text.
#pragma once

namespace ovt
{

// Call only inside a catch block: rethrows the exception being handled to tell its kind.
void logCaughtException(const char* context);

}  // namespace ovt
