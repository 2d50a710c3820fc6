// Command line of the test endpoint.
#pragma once

#include <cstdint>
#include <string>

namespace sipstack_peer
{

struct Options
{
   std::string mode = "uas";  // uas or uac
   int port = 0;              // 0: the system chooses
   std::string target;        // uac: "host:port" of the callee
   int calls = 1;             // calls to complete before ending (0: run for the whole duration)
   int ringMs = 0;            // uas: time between 180 and 200 (the 200 never comes when negative)
   int durationS = 20;        // hard end of the run
   int lingerMs = 0;          // after the last call, keep running this long (stats show expiry)
   std::uint64_t t1Ms = 500;
   std::string cancel;        // uac: "now" or "provisional"
   int expectFinal = 200;     // uac: the INVITE's final status that counts as success
   bool stats = false;        // print a STAT line every second
   std::string logLevel;      // library log level on stderr; none when empty
};

bool parseOptions(int argc, char** argv, Options& options);

}  // namespace sipstack_peer
