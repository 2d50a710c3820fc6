// The fuzz targets' log: every level is written, so that every log statement is formatted (the log's
// own reading of hostile bytes is under test too), and the lines go to /dev/null; with SBC_FUZZ_LOG
// set in the environment they go to standard error instead, to follow what one input did.
#pragma once

namespace fuzz
{

// Once per process, from LLVMFuzzerInitialize.
void logEverythingToNowhere();

}  // namespace fuzz
