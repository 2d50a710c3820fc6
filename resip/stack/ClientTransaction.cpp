/*
 * Drives one client transaction through its states. start hands the request to the context and
 * arms the retransmission and time-out timers; onResponse sorts each response by status code and
 * INVITE-ness into a handler that moves mState, arms follow-up timers and passes the response up
 * through toUser; onTimer retransmits, fails locally or terminates. Every timer is armed through
 * the context with mKey and mSerial. Each handler checks mState first, so late, repeated or
 * out-of-order events do nothing.
 */
#include "resip/stack/ClientTransaction.h"

#include <algorithm>
#include <utility>

#include "resip/sip/Helper.h"
#include "resip/rutil/Logger.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/TransactionContext.h"
#include "resip/stack/TransactionRequests.h"

namespace resip
{

// mRequest is declared last, so the request is still readable for mTid and mIsInvite when it is
// moved into mRequest.
ClientTransaction::ClientTransaction(TransactionContext& context, const Data& key, std::uint64_t serial,
                                     std::unique_ptr<SipMessage> request, const Tuple& destination,
                                     bool stackOwned)
   : mContext(context),
     mKey(key),
     mTid(request->getTransactionId()),
     mSerial(serial),
     mIsInvite(request->method() == INVITE),
     mStackOwned(stackOwned),
     mDestination(destination),
     mState(mIsInvite ? Calling : Trying),
     mRequest(std::move(request))
{
}

ClientTransaction::~ClientTransaction() = default;

const char* ClientTransaction::toName(State state)
{
   switch (state)
   {
      case Calling: return "Calling";
      case Trying: return "Trying";
      case Proceeding: return "Proceeding";
      case Completed: return "Completed";
      case Accepted: return "Accepted";
      case Terminated: return "Terminated";
   }
   return "?";
}

void ClientTransaction::start()
{
   // The encoded bytes are kept for retransmission. Empty bytes mean the request could not be
   // sent, so the user gets a local 503 and no timer is armed.
   mRequestBytes = mContext.sendToWire(*mRequest, mDestination, mTid);
   if (mRequestBytes.empty())
   {
      failLocally(503);
      return;
   }
   if (mIsInvite)
   {
      startTimer(TransactionTimer::TimerA, Timer::T1);
      // Timer B bounds the whole INVITE attempt at 64*T1, however often Timer A has retransmitted.
      startTimer(TransactionTimer::TimerB, 64 * Timer::T1);
   }
   else
   {
      startTimer(TransactionTimer::TimerE, Timer::T1);
      startTimer(TransactionTimer::TimerF, 64 * Timer::T1);
   }
}

void ClientTransaction::onResponse(std::unique_ptr<SipMessage> response)
{
   const int code = std::as_const(*response).header(h_StatusLine).statusCode();
   if (code < 200)
   {
      onProvisional(std::move(response));
   }
   else if (!mIsInvite)
   {
      onNonInviteFinal(std::move(response));
   }
   else if (code < 300)
   {
      onInviteSuccess(std::move(response));
   }
   else
   {
      onInviteFailure(std::move(response));
   }
}

void ClientTransaction::onProvisional(std::unique_ptr<SipMessage> response)
{
   if (mState != Calling && mState != Trying && mState != Proceeding)
   {
      return;
   }
   // Only the move into Proceeding arms Timer C; later provisionals neither restart it nor arm it
   // again.
   const bool first = mState != Proceeding;
   mState = Proceeding;
   if (first && mIsInvite)
   {
      startTimer(TransactionTimer::TimerC, Timer::TC);
   }
   // A CANCEL asked for while still Calling leaves on this first provisional.
   if (mCancelPending)
   {
      sendCancel();
   }
   toUser(std::move(response));
}

void ClientTransaction::onInviteSuccess(std::unique_ptr<SipMessage> response)
{
   // Every 2xx goes up, retransmissions and forks included: the user acknowledges each.
   if (mState == Calling || mState == Proceeding)
   {
      mState = Accepted;
      startTimer(TransactionTimer::TimerM, 64 * Timer::T1);
   }
   // Also true for a 2xx arriving after an earlier 2xx, so forks and retransmissions reach the
   // user; in Completed or Terminated the 2xx is dropped.
   if (mState == Accepted)
   {
      toUser(std::move(response));
   }
}

void ClientTransaction::onNonInviteFinal(std::unique_ptr<SipMessage> response)
{
   if (mState != Trying && mState != Proceeding)
   {
      return;
   }
   mState = Completed;
   startTimer(TransactionTimer::TimerK, Timer::T4);
   toUser(std::move(response));
}

void ClientTransaction::onInviteFailure(std::unique_ptr<SipMessage> response)
{
   // A repeated failure response means the ACK was lost: the stored ACK bytes are sent again and
   // nothing goes up.
   if (mState == Completed)
   {
      // The callee did not see our ACK: send it again, the user already has the response.
      mContext.resendToWire(mAckBytes, mDestination, mTid);
      return;
   }
   if (mState != Calling && mState != Proceeding)
   {
      return;
   }
   // The ACK goes out before the state change, and its bytes are stored in mAckBytes for the case
   // above.
   sendAck(*response);
   mState = Completed;
   startTimer(TransactionTimer::TimerD, Timer::TD);
   toUser(std::move(response));
}

void ClientTransaction::onTimer(const TransactionTimer& timer)
{
   switch (timer.getType())
   {
      case TransactionTimer::TimerA:
         // A pending CANCEL keeps the INVITE going: a callee whose provisional was lost only
         // answers again when it hears the INVITE again, and only then can the CANCEL leave.
         if (mState == Calling)
         {
            mContext.resendToWire(mRequestBytes, mDestination, mTid);
            // Intervals run T1, 2*T1, 4*T1, ... with no cap, until a response leaves Calling or
            // Timer B fails it.
            startTimer(TransactionTimer::TimerA, 2 * timer.getDuration());
         }
         break;
      case TransactionTimer::TimerE:
         if (mState == Trying || mState == Proceeding)
         {
            mContext.resendToWire(mRequestBytes, mDestination, mTid);
            // In Trying the interval doubles from T1 and is capped at T2, e.g. T1, 2*T1, 4*T1,
            // then T2; once Proceeding every retransmission waits T2.
            const std::uint64_t next = mState == Trying ? 2 * timer.getDuration() : Timer::T2;
            startTimer(TransactionTimer::TimerE, std::min(next, Timer::T2));
         }
         break;
      case TransactionTimer::TimerB:
         if (mState == Calling)
         {
            failLocally(408);
         }
         break;
      case TransactionTimer::TimerF:
         if (mState == Trying || mState == Proceeding)
         {
            failLocally(408);
         }
         break;
      case TransactionTimer::TimerC:
         if (mState == Proceeding)
         {
            RESIP_LOG(Log::Info, Subsystem::TRANSACTION, "INVITE tid=" << mTid << " rang too long, cancelling");
            sendCancel();
         }
         break;
      // The CANCEL went out 64*T1 ago and the INVITE has still had no final response, so the user
      // gets a local 408.
      case TransactionTimer::TimerCancel:
         if (mState == Proceeding)
         {
            failLocally(408);
         }
         break;
      case TransactionTimer::TimerD:
      case TransactionTimer::TimerK:
      case TransactionTimer::TimerM:
         // These end the transaction in whatever state it is in.
         terminate("its time is up");
         break;
      default:
         break;
   }
}

void ClientTransaction::cancel()
{
   if (!mIsInvite)
   {
      return;
   }
   if (mState == Calling)
   {
      // The CANCEL waits for the callee's first provisional response; Timer A goes on.
      mCancelPending = true;
   }
   else if (mState == Proceeding)
   {
      sendCancel();
   }
}

void ClientTransaction::sendCancel()
{
   // The guard makes sendCancel send at most one CANCEL, whether it is reached from cancel,
   // onProvisional or Timer C.
   if (mCancelSent || !mRequest)
   {
      return;
   }
   mCancelSent = true;
   mCancelPending = false;
   mContext.sendStackRequest(makeCancel(*mRequest), mDestination);
   startTimer(TransactionTimer::TimerCancel, 64 * Timer::T1);
}

void ClientTransaction::sendAck(const SipMessage& response)
{
   // The ACK is built from both the original request and the failure response being acknowledged.
   std::unique_ptr<SipMessage> ack = makeFailureAck(*mRequest, response);
   mAckBytes = mContext.sendToWire(*ack, mDestination, mTid);
}

void ClientTransaction::toUser(std::unique_ptr<SipMessage> message)
{
   // Requests the stack made itself have no user, so their responses stop here.
   if (mStackOwned)
   {
      RESIP_LOG(Log::Debug, Subsystem::TRANSACTION, "Response to the stack's own request absorbed: " << message->brief());
      return;
   }
   mContext.sendToUser(std::move(message));
}

void ClientTransaction::failLocally(int code)
{
   RESIP_LOG(Log::Info, Subsystem::TRANSACTION,
             "Client transaction tid=" << mTid << " failed in " << toName(mState) << ", local " << code);
   // A stack-owned request fails without any response being made for it.
   if (!mStackOwned)
   {
      mContext.sendToUser(std::unique_ptr<SipMessage>(Helper::makeResponse(*mRequest, code)));
   }
   terminate("failed");
}

void ClientTransaction::startTimer(TransactionTimer::Type type, std::uint64_t durationMs)
{
   mContext.startTimer(type, mKey, mSerial, durationMs);
}

void ClientTransaction::terminate(const char* reason)
{
   RESIP_LOG(Log::Debug, Subsystem::TRANSACTION,
             "Client transaction tid=" << mTid << " ends in " << toName(mState) << ": " << reason);
   // Only the state changes; the owner learns of the end through isTerminated.
   mState = Terminated;
}

}  // namespace resip
