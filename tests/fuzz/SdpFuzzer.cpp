// libFuzzer target: SdpContents on arbitrary bytes; an accepted body must survive being changed,
// written anew and read again.
#include <cstdint>
#include <cstdlib>

#include "FuzzLog.h"
#include "resip/sip/SdpContents.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzz::logEverythingToNowhere();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
   const resip::Data input(bytes, size);
   try
   {
      resip::SdpContents body(input, resip::SdpContents::getStaticType());
      if (body.getBodyData() != input)
      {
         std::abort();  // an unchanged body goes out byte for byte
      }
      resip::SdpContents::Session& session = body.session();
      session.connection().setAddress("192.168.1.2");
      for (auto& medium : session.media())
      {
         if (!medium.getMediumConnections().empty())
         {
            medium.getMediumConnections().front().setAddress("192.168.1.2");
         }
         medium.exists("rtcp");
         medium.getValues("rtcp");
         medium.getConnections();
         medium.setPort(40000);
      }
      const resip::SdpContents reread(body.getBodyData(), resip::SdpContents::getStaticType());
      if (reread.session().media().size() != session.media().size())
      {
         std::abort();
      }
   }
   catch (const resip::ParseException&)
   {
   }
   return 0;
}
