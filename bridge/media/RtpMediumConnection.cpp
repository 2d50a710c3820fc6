// The media connection's text form, as every media log line shows it.
#include "bridge/media/RtpMediumConnection.h"

#include <netinet/in.h>

namespace ovt
{

resip::Data RtpMediumConnection::text() const
{
   resip::Data result = "mc{ " + addressText(localKey());
   if (actualPort != 0)
   {
      result += "(" + resip::Data(static_cast<unsigned>(ntohs(actualPort))) + ")";
   }
   result += " <=> " + addressText(remoteKey());
   if (partnerIp != 0)
   {
      result += " = " + addressText(partnerKey());
   }
   result += " }";
   return result;
}

}  // namespace ovt
