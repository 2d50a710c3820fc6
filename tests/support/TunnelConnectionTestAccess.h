// The tests' way into a tunnel connection's own state: a connection over one end of a socket pair is
// put into a TCP state without a connect, its queues are filled and read in place, and the secure
// negotiation's state is looked at.
#pragma once

#include <cstdint>

#include "tunnel/framing/PacketRing.h"
#include "tunnel/link/TunnelConnection.h"
#include "tunnel/tls/TlsChannel.h"

namespace ovt
{

struct TunnelConnectionTestAccess
{
   static void setTcpState(TunnelConnection& connection, TcpState state) { connection.tcpState = state; }
   static PacketRing& sendQueue(TunnelConnection& connection) { return connection.sendQ; }
   static PacketRing& receiveQueue(TunnelConnection& connection) { return connection.recvQ; }
   static const TlsChannel* tlsChannel(const TunnelConnection& connection) { return connection.tls.get(); }
   static std::int32_t secureMode(const TunnelConnection& connection) { return connection.secureMode; }
   static std::uint32_t negotiationStart(const TunnelConnection& connection) { return connection.negotiationStart; }
};

}  // namespace ovt
