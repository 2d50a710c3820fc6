// One server transaction of RFC 3261 section 17.2 over UDP: a request received from the network
// that the user answers through the stack. It re-sends its last response to retransmitted
// requests, sends 100 Trying for an INVITE the user leaves unanswered for Timer::T100,
// retransmits an INVITE's non-2xx final response until the ACK (or Timer H) and then absorbs
// ACKs. After a 2xx it absorbs INVITE retransmissions for 64*T1 (RFC 6026) and lets the user's
// 2xx retransmissions through.
#pragma once

#include <cstdint>
#include <memory>

#include "resip/rutil/Data.h"
#include "resip/rutil/TimerQueue.h"
#include "resip/sip/Tuple.h"

namespace resip
{

class SipMessage;
class TransactionContext;

class ServerTransaction
{
 public:
   enum State
   {
      Trying,      // non-INVITE, nothing sent yet
      Proceeding,  // INVITE from the start; non-INVITE after a provisional
      Completed,   // final response sent (INVITE: non-2xx, waiting for the ACK)
      Confirmed,   // INVITE: ACK received
      Accepted,    // INVITE: 2xx sent
      Terminated
   };

   // `responseTarget` is where responses go (the request's top Via, as received).
   ServerTransaction(TransactionContext& context, const Data& key, std::uint64_t serial, const SipMessage& request,
                     const Tuple& responseTarget);

   // Starts the timers that run from the request's arrival.
   void start();
   void onRequestRetransmission();
   // True when the ACK belongs to this transaction's non-2xx final response and is absorbed.
   bool onAck();
   void onResponseFromUser(SipMessage& response);
   void onTimer(const TransactionTimer& timer);

   State getState() const { return mState; }
   bool isTerminated() const { return mState == Terminated; }
   bool isInvite() const { return mIsInvite; }
   std::uint64_t getSerial() const { return mSerial; }

   static const char* toName(State state);

 private:
   void sendResponse(SipMessage& response, bool keepForRetransmission);
   void startTimer(TransactionTimer::Type type, std::uint64_t durationMs);
   void sendTrying();
   void terminate(const char* reason);

   TransactionContext& mContext;
   const Data mKey;
   const Data mTid;
   const std::uint64_t mSerial;
   const bool mIsInvite;
   const Tuple mResponseTarget;
   State mState;
   // Kept only while a 100 Trying may still have to be made from it.
   std::unique_ptr<SipMessage> mRequest;
   Data mLastResponse;
};

}  // namespace resip
