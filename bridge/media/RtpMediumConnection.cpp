// The media connection's copy and its text form, as every media log line shows it.
#include "bridge/media/RtpMediumConnection.h"

#include <netinet/in.h>

namespace ovt
{

// The two atomics cannot be copy-constructed, so each is loaded and its current value seeds the
// copy; the plain fields copy as they are.
RtpMediumConnection::RtpMediumConnection(const RtpMediumConnection& other)
   : socket(other.socket),
     localPort(other.localPort),
     localIp(other.localIp),
     remotePort(other.remotePort),
     remoteIp(other.remoteIp),
     localRtcpPort(other.localRtcpPort),
     remoteRtcpPort(other.remoteRtcpPort),
     actualPort(other.actualPort.load()),
     heardFromSdpPort(other.heardFromSdpPort.load()),
     partnerPort(other.partnerPort),
     partnerIp(other.partnerIp)
{
}

resip::Data RtpMediumConnection::text() const
{
   resip::Data result = "mc{ " + addressText(localKey());
   // Loaded once, so the test and the printed port agree even if the RTP thread learns the port
   // meanwhile; ntohs turns the network-order value into the number shown, such as 5006.
   const std::uint16_t learnt = actualPort;
   if (learnt != 0)
   {
      result += "(" + resip::Data(static_cast<unsigned>(ntohs(learnt))) + ")";
   }
   result += " <=> " + addressText(remoteKey());
   // A partnerIp of 0 means no loopback partner, so the " = partner" part is left out.
   if (partnerIp != 0)
   {
      result += " = " + addressText(partnerKey());
   }
   result += " }";
   return result;
}

}  // namespace ovt
