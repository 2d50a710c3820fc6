// Message bodies; see Contents.h.
#include "resip/sip/Contents.h"

#include "resip/sip/SdpContents.h"

namespace resip
{

std::unique_ptr<Contents> Contents::create(const Mime& type, Data body)
{
   // Only type and subtype decide, compared without case, so application/SDP;charset=x still
   // becomes an SdpContents.
   if (type.isEqual(SdpContents::getStaticType()))
   {
      return std::unique_ptr<Contents>(new SdpContents(std::move(body), type));
   }
   return std::unique_ptr<Contents>(new OctetContents(std::move(body), type));
}

// Streams exactly the bytes getBodyData gives.
EncodeStream& operator<<(EncodeStream& stream, const Contents& contents) { return contents.encode(stream); }

}  // namespace resip
