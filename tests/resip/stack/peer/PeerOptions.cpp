/*
 * Fills Options from name-value pairs on the command line and checks the result, printing the
 * reason to stderr when it rejects them.
 */
#include "PeerOptions.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace sipstack_peer
{

bool parseOptions(int argc, char** argv, Options& options)
{
   // Arguments are read two at a time; a last name with no value after it is ignored.
   for (int index = 1; index + 1 < argc; index += 2)
   {
      const std::string name = argv[index];
      const char* value = argv[index + 1];
      if (name == "--mode") options.mode = value;
      else if (name == "--port") options.port = std::atoi(value);
      else if (name == "--target") options.target = value;
      else if (name == "--calls") options.calls = std::atoi(value);
      else if (name == "--ring-ms") options.ringMs = std::atoi(value);
      else if (name == "--duration") options.durationS = std::atoi(value);
      else if (name == "--linger-ms") options.lingerMs = std::atoi(value);
      else if (name == "--t1") options.t1Ms = std::strtoull(value, nullptr, 10);
      else if (name == "--cancel") options.cancel = value;
      else if (name == "--expect") options.expectFinal = std::atoi(value);
      else if (name == "--stats") options.stats = std::strcmp(value, "1") == 0;
      else if (name == "--log") options.logLevel = value;
      else
      {
         std::cerr << "unknown option " << name << std::endl;
         return false;
      }
   }
   if (options.mode != "uas" && options.mode != "uac")
   {
      std::cerr << "--mode must be uas or uac" << std::endl;
      return false;
   }
   if (options.mode == "uac" && options.target.empty())
   {
      std::cerr << "--target host:port is needed for uac" << std::endl;
      return false;
   }
   // A T1 of 0 is rejected, because the peer's timers and resend intervals are all multiples of
   // it.
   return options.t1Ms > 0;
}

}  // namespace sipstack_peer
