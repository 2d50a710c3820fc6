// The transaction layer: matches every message to its client or server transaction (RFC 3261
// section 17, keyed by the top Via's branch, INVITE and ACK sharing one key), opens new ones,
// handles what belongs to no transaction (ACK for a 2xx, stray responses, a CANCEL that matches
// nothing), and runs the timers. Everything for the user goes to the one fifo it was given.
// Both maps are bounded: past the limit new transactions are refused, and every transaction ends
// by a timer, so a flood of requests cannot grow memory without end.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "resip/stack/ClientTransaction.h"
#include "resip/rutil/Fifo.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/sip/Message.h"
#include "resip/stack/ServerTransaction.h"
#include "resip/rutil/TimerQueue.h"
#include "resip/stack/TransactionContext.h"

namespace resip
{

class SipMessage;
class TransportSelector;

class TransactionController : public TransactionContext
{
 public:
   TransactionController(TransportSelector& selector, Fifo<TransactionMessage>& userFifo);
   ~TransactionController() override;

   void receiveFromWire(std::unique_ptr<SipMessage> message);
   void sendFromUser(std::unique_ptr<SipMessage> message);
   void cancelClientInviteTransaction(const Data& tid);
   // Runs every timer that is due.
   void processTimers();
   std::uint64_t msTillNextTimer(std::uint64_t ceilingMs) const;

   std::size_t serverTransactionCount() const { return mServerTransactions.size(); }
   std::size_t clientTransactionCount() const { return mClientTransactions.size(); }
   std::size_t timerCount() const { return mTimers.size(); }

   // Most transactions of each kind held at once. An answered transaction lingers 64*T1 (32 s)
   // and holds well under a kilobyte, so this admits about 1500 calls/s (two server transactions
   // a call) indefinitely, and a flood costs at most some tens of megabytes.
   static const std::size_t MaxTransactions = 100000;

   // TransactionContext
   Data sendToWire(SipMessage& message, const Tuple& destination, const Data& tid) override;
   void resendToWire(const Data& bytes, const Tuple& destination, const Data& tid) override;
   void sendToUser(std::unique_ptr<SipMessage> message) override;
   void startTimer(TransactionTimer::Type type, const Data& key, std::uint64_t serial,
                   std::uint64_t durationMs) override;
   void sendStackRequest(std::unique_ptr<SipMessage> request, const Tuple& destination) override;

 private:
   typedef std::unordered_map<Data, std::unique_ptr<ServerTransaction>> ServerMap;
   typedef std::unordered_map<Data, std::unique_ptr<ClientTransaction>> ClientMap;

   void receiveRequest(std::unique_ptr<SipMessage> request);
   void receiveAck(std::unique_ptr<SipMessage> ack, const Data& tid);
   void receiveCancel(std::unique_ptr<SipMessage> cancel, const Data& tid);
   void receiveResponse(std::unique_ptr<SipMessage> response);
   void openServerTransaction(std::unique_ptr<SipMessage> request, const Data& key);
   void sendRequestFromUser(std::unique_ptr<SipMessage> request);
   void sendResponseFromUser(std::unique_ptr<SipMessage> response);
   void openClientTransaction(std::unique_ptr<SipMessage> request, const Data& key, const Tuple& target,
                              bool stackOwned);
   // Answers a request that no transaction will hold.
   void replyStatelessly(const SipMessage& request, int code);
   void sendStatelessly(SipMessage& message, const Tuple& target);
   void fireTimer(const TransactionTimer& timer);
   void eraseBySerial(const Data& key, std::uint64_t serial);
   void eraseIfTerminated(ServerMap::iterator found);
   void eraseIfTerminated(ClientMap::iterator found);

   TransportSelector& mSelector;
   Fifo<TransactionMessage>& mUserFifo;
   ServerMap mServerTransactions;
   ClientMap mClientTransactions;
   TimerQueue mTimers;
   std::uint64_t mNextSerial = 1;
   // Lines that any sender can trigger with each message: each kind names a new sender once, and
   // the rest are counted every 10 s.
   LogThrottle mUnmatchedCancels;
   LogThrottle mStrayResponses;
   LogThrottle mOverload;
};

}  // namespace resip
