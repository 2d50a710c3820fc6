// How a tunnel connection (and, when the link is secured, its TLS channel) reports events to the
// tunnel that owns it. The owner may reset the connection's socket from inside any of these, but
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
