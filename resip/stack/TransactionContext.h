// What a transaction needs from the layer that holds it: a way to the network, a way to the user
// and the timer queue. The controller implements it; transactions never see each other or the
// transports directly.
#pragma once

#include <cstdint>
#include <memory>

#include "resip/rutil/Data.h"
#include "resip/rutil/TimerQueue.h"
#include "resip/sip/Tuple.h"

namespace resip
{

class SipMessage;

class TransactionContext
{
 public:
   virtual ~TransactionContext() = default;

   // Encodes the message (filling in what the transport owns: empty Via sent-by and Contact host),
   // sends it and returns the bytes sent, for retransmissions. Empty when nothing could be sent.
   virtual Data sendToWire(SipMessage& message, const Tuple& destination, const Data& tid) = 0;
   // Sends bytes encoded earlier.
   virtual void resendToWire(const Data& bytes, const Tuple& destination, const Data& tid) = 0;
   // Hands a message to the user's fifo.
   virtual void sendToUser(std::unique_ptr<SipMessage> message) = 0;
   virtual void startTimer(TransactionTimer::Type type, const Data& key, std::uint64_t serial,
                           std::uint64_t durationMs) = 0;
   // Opens a client transaction for a request the stack makes itself (the CANCEL of an INVITE);
   // its responses and time-out stay inside the stack.
   virtual void sendStackRequest(std::unique_ptr<SipMessage> request, const Tuple& destination) = 0;
};

}  // namespace resip
