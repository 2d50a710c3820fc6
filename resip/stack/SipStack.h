// The SIP stack as the bridge drives it: transports, the transaction layer and one fifo for
// everything meant for the user (no transaction user is ever registered). It has no thread of
// its own: the owner's select loop calls buildFdSet and process, and every timer runs inside
// process. `send` may also be called from another thread (the bridge's RTP thread); it takes the
// stack's lock and the message leaves at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/rutil/FdSet.h"
#include "resip/rutil/Fifo.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/sip/Message.h"
#include "resip/rutil/SelectInterruptor.h"
#include "resip/stack/Transport.h"

namespace resip
{

class SipMessage;
class TransactionController;
class TransactionUser;
class TransportSelector;

class SipStack
{
 public:
   SipStack();
   ~SipStack();
   SipStack(const SipStack&) = delete;
   SipStack& operator=(const SipStack&) = delete;

   // The stack owns the transport from here on and gives it a key for removeTransport.
   void addTransport(std::unique_ptr<Transport> transport);
   // Destroys the transport with that key (nothing when none has it).
   void removeTransport(unsigned int transportKey);

   // Adds the transports' sockets; while messages wait for the user, the set also wakes at once,
   // so a caller that takes one message per pass is never left waiting on an idle socket.
   void buildFdSet(FdSet& fdset);
   // Reads what the transports received, runs it through the transactions and runs due timers.
   void process(FdSet& fdset);
   // Milliseconds until the next timer is due, at most `ceilingMs`.
   unsigned int getTimeTillNextProcessMS(unsigned int ceilingMs = 25000);

   bool hasMessage() const;
   // The next message for the user, owned by the caller; null when none waits.
   Message* receiveAny();

   // Sends a copy of the message (a request in a new client transaction, a response through
   // the server transaction of its request, an ACK statelessly).
   void send(const SipMessage& message, TransactionUser* tu = 0);
   void send(std::unique_ptr<SipMessage> message, TransactionUser* tu = 0);

   // CANCELs the client INVITE transaction with that id: at once when it has had a provisional
   // response, else when the first one comes; nothing for any other transaction.
   void cancelClientInviteTransaction(const Data& tid);

   const Data& getHostname() const { return mHostname; }

   // Where transports made outside the stack hand what they receive (their constructor's fifo).
   Fifo<TransactionMessage>& stateMacFifo() { return mStateMachineFifo; }

   // For diagnostics and tests.
   std::size_t serverTransactionCount() const;
   std::size_t clientTransactionCount() const;

   // Received messages taken through the transaction layer in one process(), so a flood on
   // the socket cannot hold up the caller's loop.
   static const std::size_t MaxMessagesPerProcess = 500;
   // While this many messages wait for the user, the transports are not read: the datagrams wait
   // in the socket (or are dropped by the system) instead of growing the fifo without end.
   static const std::size_t MaxUserBacklog = 5000;

 private:
   void processIncoming();

   mutable std::mutex mMutex;
   Data mHostname;
   std::vector<std::unique_ptr<Transport>> mTransports;
   unsigned int mNextTransportKey = 1;
   Fifo<TransactionMessage> mStateMachineFifo;
   Fifo<TransactionMessage> mUserFifo;
   SelectInterruptor mInterruptor;
   std::unique_ptr<TransportSelector> mSelector;
   std::unique_ptr<TransactionController> mController;
   // A received message the transaction layer cannot take: the first is written, then a count.
   LogThrottle mDroppedReceived;
};

}  // namespace resip
