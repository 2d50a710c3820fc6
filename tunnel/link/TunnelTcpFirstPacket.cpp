// The tunnel's introduction: every accepted TCP connection opens with one "YSMA" packet (bridge ID,
// scrambled password hash, machine identity, bridge name), queued before the owner hears of the
// connection and before any secure negotiation, so it always travels in plain.
#include "tunnel/link/TunnelTcp.h"

#include "service/Logging.h"
#include "tunnel/dns/FirstPacket.h"

namespace ovt
{

void TunnelTcp::sendFirstPacket()
{
   currentOperation = "TunnelTcp::sendFirstPacket";
   OVT_LOG(LogLevel::Alert, "Sending first packet from " << localAddress << " to " << remoteAddress);
   const resip::Data packet = buildFirstPacket(tunnelId, passwordHash, macHash, tunnelName);
   // A packet that cannot be queued fails the link inside internal_send; nothing to check here.
   internal_send(packet.data(), static_cast<std::uint32_t>(packet.size()));
}

}  // namespace ovt
