// One client transaction of RFC 3261 section 17.1 over UDP: a request the user (or the stack
// itself, for a CANCEL) sends. It retransmits the request (Timer A doubling for an INVITE, Timer E
// doubling to T2 otherwise), gives the user a local 408 when no final response comes (Timer B or
// F), sends the ACK for an INVITE's non-2xx final response itself and absorbs that response's
// retransmissions. A cancelled INVITE sends its CANCEL once the callee has answered
// provisionally, since a CANCEL that overtakes every response may find nothing to cancel.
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

class ClientTransaction
{
 public:
   enum State
   {
      Calling,     // INVITE sent, no response yet
      Trying,      // non-INVITE sent, no response yet
      Proceeding,  // a provisional response came
      Completed,   // a final response came (INVITE: a non-2xx one)
      Accepted,    // INVITE: a 2xx came; further 2xx still go to the user
      Terminated
   };

   // `stackOwned`: the stack made the request itself, so nothing of it reaches the user.
   ClientTransaction(TransactionContext& context, const Data& key, std::uint64_t serial,
                     std::unique_ptr<SipMessage> request, const Tuple& destination, bool stackOwned);
   ~ClientTransaction();

   // Sends the request and starts its timers.
   void start();
   void onResponse(std::unique_ptr<SipMessage> response);
   void onTimer(const TransactionTimer& timer);
   // Cancels an INVITE: at once when a provisional response came, else when the first one comes
   // (the INVITE is retransmitted meanwhile).
   void cancel();
   // True when an ACK the user sends for this INVITE is already the stack's to send.
   bool ownsAck() const { return mIsInvite && (mState == Completed || mState == Terminated); }

   State getState() const { return mState; }
   bool isTerminated() const { return mState == Terminated; }
   bool isInvite() const { return mIsInvite; }
   std::uint64_t getSerial() const { return mSerial; }

   static const char* toName(State state);

 private:
   void startTimer(TransactionTimer::Type type, std::uint64_t durationMs);
   void onProvisional(std::unique_ptr<SipMessage> response);
   void onNonInviteFinal(std::unique_ptr<SipMessage> response);
   void onInviteSuccess(std::unique_ptr<SipMessage> response);
   void onInviteFailure(std::unique_ptr<SipMessage> response);
   void sendCancel();
   void sendAck(const SipMessage& response);
   void toUser(std::unique_ptr<SipMessage> message);
   // Gives the user a response the stack makes itself (408 on time-out, 503 when unsendable).
   void failLocally(int code);
   void terminate(const char* reason);

   TransactionContext& mContext;
   const Data mKey;
   const Data mTid;
   const std::uint64_t mSerial;
   const bool mIsInvite;
   const bool mStackOwned;
   const Tuple mDestination;
   State mState;
   std::unique_ptr<SipMessage> mRequest;
   Data mRequestBytes;
   Data mAckBytes;
   bool mCancelPending = false;
   bool mCancelSent = false;
};

}  // namespace resip
