// How a tunnel connection reports to the tunnel that owns it: the connect accepted, the peer's close,
// socket errors, and the secure negotiation's outcome (the TLS channel's handshake reaches the owner
// through the connection). The owner may reset the connection's socket from inside any of these, but
// never destroys the connection there.
#pragma once

#include <cstdint>

namespace ovt
{

class TunnelConnection;

class ISecurityNotify
{
 public:
   // The non-blocking connect was accepted; the connection is already Connected.
   virtual void onConnected(TunnelConnection& connection) = 0;
   // The peer closed the stream; the connection is already Idle and its errorText says where.
   virtual void onDisconnected(TunnelConnection& connection) = 0;
   // A socket error or exception, a bad frame header or a failed secure read.
   virtual void onSocketError(TunnelConnection& connection, std::int32_t code, const char* context,
                              const char* errorText) = 0;
   virtual void onSecureEstablished(TunnelConnection& connection) = 0;
   virtual void onSecureFailed(TunnelConnection& connection, std::int32_t failureCode, const char* errorText) = 0;

 protected:
   // Owners are never destroyed through this interface.
   ~ISecurityNotify() = default;
};

}  // namespace ovt
