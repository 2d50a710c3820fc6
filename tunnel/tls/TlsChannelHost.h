// What a TLS channel asks of the connection it secures: room for the frames it reads, where each
// whole frame goes, and the counters its reads and writes feed. Everything runs on the run loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resip/rutil/Data.h"

namespace ovt
{

class TlsChannelHost
{
 public:
   // The handshake succeeded.
   virtual void onSecureEstablished() = 0;
   // No new frame is started while the receive queue is full.
   virtual bool receiveQueueFull() const = 0;
   virtual std::int32_t receiveQueueSize() const = 0;
   // A whole frame's payload read through TLS, for the host to take; true when the channel should stop
   // reading for this pass (an urgent packet).
   virtual bool onSecureFrame(resip::Data& payload) = 0;
   // Payload bytes read, and a whole frame written.
   virtual void onSecureReceived(std::size_t bytes) = 0;
   virtual void onSecureSent(std::size_t bytes) = 0;

 protected:
   // Hosts are never destroyed through this interface.
   ~TlsChannelHost() = default;
};

}  // namespace ovt
