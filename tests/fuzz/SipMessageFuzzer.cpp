// libFuzzer target: SipMessage::make on arbitrary bytes, then everything the bridge reads and
// changes, then encode. Whatever make accepted must be written as a message make accepts again.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzLog.h"
#include "tests/resip/sip/MessageExercise.h"
#include "resip/rutil/DataStream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzz::logEverythingToNowhere();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
   const resip::Data input(bytes, size);
   std::unique_ptr<resip::SipMessage> message(resip::SipMessage::make(input, size % 2 == 0));
   if (!message)
   {
      return 0;
   }
   sipmsgtest::exercise(*message);
   resip::Data written;
   {
      resip::DataStream stream(written);
      stream << *message;
   }
   std::unique_ptr<resip::SipMessage> again(resip::SipMessage::make(written));
   if (!again)
   {
      std::abort();
   }
   return 0;
}
