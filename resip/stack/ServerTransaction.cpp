/*
 * Runs one server transaction. The constructor sets the first state and, for an INVITE, keeps a
 * copy of the request for a 100 Trying. start arms the timers that run from arrival; retransmitted
 * requests, ACKs, the user's responses and timers then arrive through their own methods, each
 * guarded by mState. Responses leave through sendResponse, which keeps the encoded bytes in
 * mLastResponse when they may have to be sent again. lateResponses is one throttle shared by all
 * server transactions.
 */
#include "resip/stack/ServerTransaction.h"

#include <algorithm>
#include <utility>

#include "resip/rutil/LogThrottle.h"
#include "resip/rutil/Logger.h"
#include "resip/sip/Helper.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/TransactionContext.h"

namespace resip
{

namespace
{
// A final response that comes after the transaction has answered: the user forwards what the far
// side repeats, once per message. The first is written, then a count every 10 s.
SharedLogThrottle lateResponses;
}  // namespace

ServerTransaction::ServerTransaction(TransactionContext& context, const Data& key, std::uint64_t serial,
                                     const SipMessage& request, const Tuple& responseTarget)
   : mContext(context),
     mKey(key),
     mTid(request.getTransactionId()),
     mSerial(serial),
     mIsInvite(request.method() == INVITE),
     mResponseTarget(responseTarget),
     mState(mIsInvite ? Proceeding : Trying)
{
   // Only an INVITE can need a 100 Trying, so only an INVITE keeps a copy.
   if (mIsInvite)
   {
      mRequest.reset(static_cast<SipMessage*>(request.clone()));
   }
}

const char* ServerTransaction::toName(State state)
{
   switch (state)
   {
      case Trying: return "Trying";
      case Proceeding: return "Proceeding";
      case Completed: return "Completed";
      case Confirmed: return "Confirmed";
      case Accepted: return "Accepted";
      case Terminated: return "Terminated";
   }
   return "?";
}

void ServerTransaction::start()
{
   if (mIsInvite)
   {
      startTimer(TransactionTimer::TimerTrying, Timer::T100);
      startTimer(TransactionTimer::TimerStale, Timer::TS);
   }
   else
   {
      // The client gives up after 64*T1; an answer later than that would reach nobody.
      startTimer(TransactionTimer::TimerStale, 64 * Timer::T1);
   }
}

void ServerTransaction::onRequestRetransmission()
{
   // Trying has nothing to repeat; Confirmed and Accepted absorb the request silently.
   const bool resends = mState == Proceeding || mState == Completed;
   RESIP_LOG(Log::Debug, Subsystem::TRANSACTION,
             "Retransmitted request in " << toName(mState) << " tid=" << mTid << (resends ? ", re-sending" : ""));
   if (resends && !mLastResponse.empty())
   {
      mContext.resendToWire(mLastResponse, mResponseTarget, mTid);
   }
}

bool ServerTransaction::onAck()
{
   if (!mIsInvite)
   {
      return false;
   }
   if (mState == Completed)
   {
      mState = Confirmed;
      mLastResponse.clear();
      startTimer(TransactionTimer::TimerI, Timer::T4);
      return true;
   }
   return mState == Confirmed;
}

void ServerTransaction::onResponseFromUser(SipMessage& response)
{
   // Read through a const view: a header reached mutably is re-encoded on the wire.
   const int code = std::as_const(response).header(h_StatusLine).statusCode();
   const bool provisional = code < 200;
   const bool success = code >= 200 && code < 300;

   // After the first 2xx, the user's repeated 2xx go straight out and are not stored.
   if (mState == Accepted && success)
   {
      // The user's own 2xx retransmission: it passes, the stack keeps no copy.
      sendResponse(response, false);
      return;
   }
   // Any other response after a final response is dropped, with logging limited by the shared
   // throttle.
   if (mState != Trying && mState != Proceeding)
   {
      if (const LogThrottle::Admission admission = lateResponses.admit())
      {
         RESIP_LOG(Log::Info, Subsystem::TRANSACTION,
                   "Response " << code << " in state " << toName(mState) << " dropped, tid=" << mTid << admission);
      }
      return;
   }

   // A provisional moves a non-INVITE from Trying to Proceeding, and its bytes answer
   // retransmitted requests.
   if (provisional)
   {
      sendResponse(response, true);
      mState = Proceeding;
      return;
   }
   // Once a final response is sent no 100 Trying can follow, so the request copy is freed.
   mRequest.reset();
   if (!mIsInvite)
   {
      sendResponse(response, true);
      mState = Completed;
      startTimer(TransactionTimer::TimerJ, 64 * Timer::T1);
      return;
   }
   if (success)
   {
      sendResponse(response, false);
      // The stored provisional is dropped too, so nothing is resent from Accepted.
      mLastResponse.clear();
      mState = Accepted;
      startTimer(TransactionTimer::TimerL, 64 * Timer::T1);
      return;
   }
   sendResponse(response, true);
   mState = Completed;
   // Timer G resends the failure response until the ACK arrives; Timer H gives up at 64*T1.
   startTimer(TransactionTimer::TimerG, Timer::T1);
   startTimer(TransactionTimer::TimerH, 64 * Timer::T1);
}

void ServerTransaction::onTimer(const TransactionTimer& timer)
{
   switch (timer.getType())
   {
      case TransactionTimer::TimerTrying:
         // The 100 goes out only when the user has sent nothing yet.
         if (mState == Proceeding && mLastResponse.empty())
         {
            sendTrying();
         }
         break;
      case TransactionTimer::TimerG:
         if (mState == Completed)
         {
            mContext.resendToWire(mLastResponse, mResponseTarget, mTid);
            // The interval doubles from T1 and is capped at T2.
            startTimer(TransactionTimer::TimerG, std::min(2 * timer.getDuration(), Timer::T2));
         }
         break;
      case TransactionTimer::TimerH:
         if (mState == Completed)
         {
            terminate("no ACK before Timer H");
         }
         break;
      case TransactionTimer::TimerI:
      case TransactionTimer::TimerJ:
      case TransactionTimer::TimerL:
         terminate("its time is up");
         break;
      case TransactionTimer::TimerStale:
         // Ends a transaction the user never finished; after a final response other timers end it.
         if (mState == Trying || mState == Proceeding)
         {
            terminate("the user never sent a final response");
         }
         break;
      default:
         break;
   }
}

void ServerTransaction::sendTrying()
{
   // The copy is gone once a final response has been sent.
   if (!mRequest)
   {
      return;
   }
   std::unique_ptr<SipMessage> trying(Helper::makeResponse(*mRequest, 100));
   sendResponse(*trying, true);
}

void ServerTransaction::sendResponse(SipMessage& response, bool keepForRetransmission)
{
   Data bytes = mContext.sendToWire(response, mResponseTarget, mTid);
   if (keepForRetransmission)
   {
      mLastResponse = std::move(bytes);
   }
}

void ServerTransaction::startTimer(TransactionTimer::Type type, std::uint64_t durationMs)
{
   mContext.startTimer(type, mKey, mSerial, durationMs);
}

void ServerTransaction::terminate(const char* reason)
{
   RESIP_LOG(Log::Debug, Subsystem::TRANSACTION,
             "Server transaction tid=" << mTid << " ends in " << toName(mState) << ": " << reason);
   // The request copy and stored bytes are freed, so nothing more can be resent.
   mState = Terminated;
   mRequest.reset();
   mLastResponse.clear();
}

}  // namespace resip
