/*
 * Holds the transports, the transport selector and the transaction controller, and serialises
 * their use with mMutex. A caller's loop calls buildFdSet, waits on the set, then calls process,
 * which reads and services the transports, passes queued received messages to the controller and
 * runs the transaction timers. The user sends through send and reads through hasMessage and
 * receiveAny on mUserFifo. The selector is built on mTransports and the controller on the selector
 * and mUserFifo, so their declaration order matters.
 */
#include "resip/stack/SipStack.h"

#include <algorithm>

#include "resip/rutil/DnsUtil.h"
#include "resip/rutil/Logger.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/TransactionController.h"
#include "resip/stack/TransportSelector.h"

namespace resip
{

namespace
{
// A failed lookup is logged and "localhost" is used instead, so construction does not throw for
// it.
Data localHostName()
{
   try
   {
      return DnsUtil::getLocalHostName();
   }
   catch (const BaseException& e)
   {
      RESIP_LOG(Log::Err, Subsystem::STACK, "No local host name, using localhost: " << e);
      return "localhost";
   }
}
}  // namespace

SipStack::SipStack()
   : mHostname(localHostName()),
     mSelector(std::make_unique<TransportSelector>(mTransports)),
     mController(std::make_unique<TransactionController>(*mSelector, mUserFifo))
{
}

// Transactions go first: they may still name transports in their timers, never after this.
SipStack::~SipStack()
{
   // Members are released in this order explicitly, under the lock, rather than in reverse
   // declaration order.
   std::lock_guard<std::mutex> lock(mMutex);
   mController.reset();
   mSelector.reset();
   mTransports.clear();
}

void SipStack::addTransport(std::unique_ptr<Transport> transport)
{
   if (!transport)
   {
      return;
   }
   std::lock_guard<std::mutex> lock(mMutex);
   // Keys come from a counter, so each transport added to this stack gets a new key.
   transport->setKey(mNextTransportKey++);
   RESIP_LOG(Log::Info, Subsystem::STACK,
             "Added transport " << transport->getKey() << " on " << transport->getTuple());
   mTransports.push_back(std::move(transport));
}

void SipStack::removeTransport(unsigned int transportKey)
{
   std::lock_guard<std::mutex> lock(mMutex);
   const auto found = std::find_if(mTransports.begin(), mTransports.end(),
                                   [transportKey](const std::unique_ptr<Transport>& transport) {
                                      return transport->getKey() == transportKey;
                                   });
   if (found == mTransports.end())
   {
      RESIP_LOG(Log::Warning, Subsystem::STACK, "No transport with key " << transportKey << " to remove");
      return;
   }
   // Erasing the owning pointer destroys the transport.
   mTransports.erase(found);
}

void SipStack::buildFdSet(FdSet& fdset)
{
   std::lock_guard<std::mutex> lock(mMutex);
   for (const auto& transport : mTransports)
   {
      transport->buildFdSet(fdset);
   }
   mInterruptor.buildFdSet(fdset);
   if (mUserFifo.messageAvailable())
   {
      // While messages wait for the user, the interruptor is triggered so the wait that follows
      // returns without delay.
      mInterruptor.interrupt();
   }
}

void SipStack::process(FdSet& fdset)
{
   std::lock_guard<std::mutex> lock(mMutex);
   mInterruptor.process(fdset);
   // Back-pressure: when MaxUserBacklog messages wait for the user, the transports' descriptors
   // are not read this pass, but the argument-less process still runs for each transport.
   const bool userKeepsUp = mUserFifo.size() < MaxUserBacklog;
   if (!userKeepsUp)
   {
      RESIP_LOG(Log::Warning, Subsystem::STACK,
                mUserFifo.size() << " messages wait for the user; not reading the transports this pass");
   }
   for (const auto& transport : mTransports)
   {
      if (userKeepsUp)
      {
         transport->process(fdset);
      }
      transport->process();
   }
   processIncoming();
   mController->processTimers();
}

void SipStack::processIncoming()
{
   // At most MaxMessagesPerProcess messages per pass; the rest wait for the next pass, and
   // getTimeTillNextProcessMS returns 0 meanwhile.
   for (std::size_t count = 0; count < MaxMessagesPerProcess && mStateMachineFifo.messageAvailable(); ++count)
   {
      std::unique_ptr<TransactionMessage> message(mStateMachineFifo.getNext());
      std::unique_ptr<SipMessage> sip(dynamic_cast<SipMessage*>(message.get()));
      if (!sip)
      {
         RESIP_LOG(Log::Warning, Subsystem::STACK, "Non-SIP message from a transport dropped");
         continue;
      }
      // Ownership has passed to `sip`; releasing `message` stops the object from being deleted
      // twice. A non-SIP message is still owned by `message` and deleted.
      message.release();
      try
      {
         mController->receiveFromWire(std::move(sip));
      }
      catch (const BaseException& e)
      {
         // One message that fails is dropped and logged, with logging limited by the throttle; the
         // loop carries on with the next.
         if (const LogThrottle::Admission admission = mDroppedReceived.admit())
         {
            RESIP_LOG(Log::Warning, Subsystem::STACK, "Received message dropped: " << e << admission);
         }
      }
   }
}

unsigned int SipStack::getTimeTillNextProcessMS(unsigned int ceilingMs)
{
   std::lock_guard<std::mutex> lock(mMutex);
   if (mStateMachineFifo.messageAvailable())
   {
      // Queued received messages need processing now, so no wait.
      return 0;
   }
   return static_cast<unsigned int>(mController->msTillNextTimer(ceilingMs));
}

bool SipStack::hasMessage() const { return mUserFifo.messageAvailable(); }

Message* SipStack::receiveAny() { return mUserFifo.getNext(0); }

void SipStack::send(const SipMessage& message, TransactionUser* tu)
{
   // The message is cloned and the clone goes through the owning overload.
   send(std::unique_ptr<SipMessage>(static_cast<SipMessage*>(message.clone())), tu);
}

void SipStack::send(std::unique_ptr<SipMessage> message, TransactionUser*)
{
   // A null message is ignored; the TransactionUser argument is not used here.
   if (!message)
   {
      return;
   }
   std::lock_guard<std::mutex> lock(mMutex);
   mController->sendFromUser(std::move(message));
}

void SipStack::cancelClientInviteTransaction(const Data& tid)
{
   std::lock_guard<std::mutex> lock(mMutex);
   mController->cancelClientInviteTransaction(tid);
}

std::size_t SipStack::serverTransactionCount() const
{
   std::lock_guard<std::mutex> lock(mMutex);
   return mController->serverTransactionCount();
}

std::size_t SipStack::clientTransactionCount() const
{
   std::lock_guard<std::mutex> lock(mMutex);
   return mController->clientTransactionCount();
}

}  // namespace resip
