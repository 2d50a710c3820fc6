/*
 * Routes SIP messages between the network, the user's fifo and the transaction state machines,
 * which sit in two maps (server and client) keyed by the transaction id, with the method added for
 * everything but INVITE and ACK. Received messages enter through receiveFromWire and the user's
 * through sendFromUser. Each is matched to a transaction, opens one, is answered statelessly, or
 * is passed on or dropped. Transactions call back through the TransactionContext methods to send,
 * reach the user and start timers. Each timer carries its transaction's key and serial, and an
 * entry is erased once it reports terminated after any event that can end it.
 */
#include "resip/stack/TransactionController.h"

#include <utility>

#include "resip/sip/Helper.h"
#include "resip/rutil/Logger.h"
#include "resip/rutil/ResipClock.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/Transport.h"
#include "resip/stack/TransportSelector.h"

namespace resip
{

namespace
{
// INVITE and its ACK share a transaction; a CANCEL (same branch as its INVITE) and every other
// method are transactions of their own.
Data transactionKey(const Data& tid, MethodTypes method)
{
   // For example, a transaction id T gives the key T for an INVITE and its ACK but T|CANCEL for
   // the CANCEL, so a CANCEL is never taken for a retransmitted INVITE.
   if (method == INVITE || method == ACK)
   {
      return tid;
   }
   return tid + "|" + getMethodName(method);
}

}  // namespace

TransactionController::TransactionController(TransportSelector& selector, Fifo<TransactionMessage>& userFifo)
   : mSelector(selector), mUserFifo(userFifo)
{
}

TransactionController::~TransactionController() = default;

void TransactionController::receiveFromWire(std::unique_ptr<SipMessage> message)
{
   if (message->isRequest())
   {
      receiveRequest(std::move(message));
   }
   else
   {
      receiveResponse(std::move(message));
   }
}

void TransactionController::receiveRequest(std::unique_ptr<SipMessage> request)
{
   const Data tid = request->getTransactionId();
   const MethodTypes method = request->method();
   // ACK and CANCEL are split off before the generic lookup: an ACK may belong to the INVITE's
   // server transaction, and a CANCEL must first find its INVITE.
   if (method == ACK)
   {
      receiveAck(std::move(request), tid);
      return;
   }
   if (method == CANCEL)
   {
      receiveCancel(std::move(request), tid);
      return;
   }
   const Data key = transactionKey(tid, method);
   const auto found = mServerTransactions.find(key);
   // A request whose key is already held is a retransmission; it goes to that transaction and
   // never reaches the user a second time.
   if (found != mServerTransactions.end())
   {
      found->second->onRequestRetransmission();
      return;
   }
   openServerTransaction(std::move(request), key);
}

void TransactionController::receiveAck(std::unique_ptr<SipMessage> ack, const Data& tid)
{
   const auto found = mServerTransactions.find(transactionKey(tid, ACK));
   // A true onAck means the INVITE's server transaction took the ACK itself; taking it can end the
   // transaction, hence the erase check.
   if (found != mServerTransactions.end() && found->second->onAck())
   {
      RESIP_LOG(Log::Debug, Subsystem::TRANSACTION, "ACK for a non-2xx absorbed, tid=" << tid);
      eraseIfTerminated(found);
      return;
   }
   // The ACK of a 2xx is a transaction of its own that only the user can match.
   sendToUser(std::move(ack));
}

void TransactionController::receiveCancel(std::unique_ptr<SipMessage> cancel, const Data& tid)
{
   const Data key = transactionKey(tid, CANCEL);
   // A repeated CANCEL has the same key as the first, so it goes to the CANCEL's own server
   // transaction.
   const auto repeated = mServerTransactions.find(key);
   if (repeated != mServerTransactions.end())
   {
      repeated->second->onRequestRetransmission();
      return;
   }
   const auto invite = mServerTransactions.find(transactionKey(tid, INVITE));
   // The INVITE key is shared with ACK, so isInvite confirms the entry found is an INVITE
   // transaction; a CANCEL with nothing to cancel gets a stateless 481, logged at most once per
   // sender address and port, then counted.
   if (invite == mServerTransactions.end() || !invite->second->isInvite())
   {
      if (const LogThrottle::Admission admission = mUnmatchedCancels.admit(Transport::sourceKey(cancel->getSource())))
      {
         RESIP_LOG(Log::Info, Subsystem::TRANSACTION,
                   "CANCEL matches no INVITE, answering 481: " << cancel->brief() << admission);
      }
      replyStatelessly(*cancel, 481);
      return;
   }
   // The CANCEL gets its own server transaction and, like any new request, is also handed to the
   // user.
   openServerTransaction(std::move(cancel), key);
}

void TransactionController::openServerTransaction(std::unique_ptr<SipMessage> request, const Data& key)
{
   // The limit is checked before anything is allocated, and the refusal is a stateless 503, so a
   // flood leaves no state behind.
   if (mServerTransactions.size() >= MaxTransactions)
   {
      if (const LogThrottle::Admission admission = mOverload.admit())
      {
         RESIP_LOG(Log::Warning, Subsystem::TRANSACTION,
                   "Too many server transactions (" << mServerTransactions.size() << "), answering 503: "
                                                    << request->brief() << admission);
      }
      replyStatelessly(*request, 503);
      return;
   }
   Tuple responseTarget;
   // Without a place to send responses, the request is dropped silently: it opens no transaction
   // and the user never sees it.
   if (!TransportSelector::responseTarget(*request, responseTarget))
   {
      return;
   }
   // The transaction is built from the request while it is still owned here; after sendToUser
   // below the pointer is empty. The serial it takes is the one its timers will carry.
   auto transaction = std::make_unique<ServerTransaction>(*this, key, mNextSerial++, *request, responseTarget);
   transaction->start();
   mServerTransactions[key] = std::move(transaction);
   sendToUser(std::move(request));
}

void TransactionController::receiveResponse(std::unique_ptr<SipMessage> response)
{
   const Data tid = response->getTransactionId();
   const MethodTypes method = response->method();
   const Data key = transactionKey(tid, method);
   const auto found = mClientTransactions.find(key);
   if (found != mClientTransactions.end())
   {
      found->second->onResponse(std::move(response));
      // The response may have opened the CANCEL's transaction, so the map is searched again.
      eraseIfTerminated(mClientTransactions.find(key));
      return;
   }
   // No transaction matched the response.
   const int code = std::as_const(*response).header(h_StatusLine).statusCode();
   // For example, a 200 to an INVITE whose client transaction already ended goes to the user,
   // while a stray 180, or a 200 to a BYE, is only logged.
   if (method == INVITE && code >= 200 && code < 300)
   {
      // A 2xx retransmission after the transaction ended: the user still owes it an ACK.
      sendToUser(std::move(response));
      return;
   }
   if (const LogThrottle::Admission admission = mStrayResponses.admit(Transport::sourceKey(response->getSource())))
   {
      RESIP_LOG(Log::Info, Subsystem::TRANSACTION, "Stray response dropped: " << response->brief() << admission);
   }
}

void TransactionController::sendFromUser(std::unique_ptr<SipMessage> message)
{
   // Every later step reads the transaction id, which comes from the top Via, so a message without
   // one is refused before any lookup.
   if (std::as_const(*message).header(h_Vias).empty())
   {
      RESIP_LOG(Log::Warning, Subsystem::TRANSACTION, "Message without Via dropped: " << message->brief());
      return;
   }
   if (message->isRequest())
   {
      sendRequestFromUser(std::move(message));
   }
   else
   {
      sendResponseFromUser(std::move(message));
   }
}

void TransactionController::sendRequestFromUser(std::unique_ptr<SipMessage> request)
{
   const Data tid = request->getTransactionId();
   const MethodTypes method = request->method();
   const Data key = transactionKey(tid, method);
   Tuple target;
   // When no target can be worked out, the user gets a local 503 in place of a real answer; an ACK
   // has no response, so it is just dropped.
   if (!TransportSelector::requestTarget(*request, target))
   {
      if (method != ACK)
      {
         sendToUser(std::unique_ptr<SipMessage>(Helper::makeResponse(*request, 503)));
      }
      return;
   }
   // An ACK never opens a transaction. If the INVITE's client transaction is still held and sent
   // its own ACK for a non-2xx, the user's copy is dropped; otherwise the ACK goes out
   // statelessly.
   if (method == ACK)
   {
      const auto invite = mClientTransactions.find(key);
      if (invite != mClientTransactions.end() && invite->second->ownsAck())
      {
         RESIP_LOG(Log::Debug, Subsystem::TRANSACTION, "ACK for a non-2xx already sent by the stack, tid=" << tid);
         return;
      }
      sendStatelessly(*request, target);
      return;
   }
   // A second request under the key of an open transaction is dropped; inserting it would replace,
   // and so destroy, the live transaction.
   if (mClientTransactions.count(key) != 0)
   {
      RESIP_LOG(Log::Info, Subsystem::TRANSACTION,
                "Request repeats an open client transaction, dropped: " << request->brief());
      return;
   }
   openClientTransaction(std::move(request), key, target, false);
}

void TransactionController::sendResponseFromUser(std::unique_ptr<SipMessage> response)
{
   const Data tid = response->getTransactionId();
   // The key uses the response's method, so a 200 to a CANCEL reaches the CANCEL's transaction and
   // not the INVITE's.
   const auto found = mServerTransactions.find(transactionKey(tid, response->method()));
   if (found != mServerTransactions.end())
   {
      found->second->onResponseFromUser(*response);
      eraseIfTerminated(found);
      return;
   }
   // With no server transaction, the response is sent statelessly, or dropped when no target is
   // found.
   Tuple target;
   if (TransportSelector::responseTarget(*response, target))
   {
      sendStatelessly(*response, target);
   }
}

void TransactionController::openClientTransaction(std::unique_ptr<SipMessage> request, const Data& key,
                                                  const Tuple& target, bool stackOwned)
{
   // A refused user request gets a local 503; a stack-owned request has no user waiting for it, so
   // its refusal is only logged.
   if (mClientTransactions.size() >= MaxTransactions)
   {
      RESIP_LOG(Log::Warning, Subsystem::TRANSACTION,
                "Too many client transactions (" << mClientTransactions.size() << "), refusing "
                                                 << request->brief());
      if (!stackOwned)
      {
         sendToUser(std::unique_ptr<SipMessage>(Helper::makeResponse(*request, 503)));
      }
      return;
   }
   auto owned = std::make_unique<ClientTransaction>(*this, key, mNextSerial++, std::move(request), target, stackOwned);
   ClientTransaction& transaction = *owned;
   // The transaction goes into the map before start, reached through a reference kept first, so
   // whatever start triggers can find it; start may already end it, hence the erase after.
   mClientTransactions[key] = std::move(owned);
   transaction.start();
   // A fresh find is used because start can open another client transaction, and inserting into an
   // unordered_map may invalidate iterators.
   eraseIfTerminated(mClientTransactions.find(key));
}

void TransactionController::cancelClientInviteTransaction(const Data& tid)
{
   const auto found = mClientTransactions.find(transactionKey(tid, INVITE));
   // isInvite guards against a non-INVITE transaction found under the key INVITE shares with ACK.
   if (found == mClientTransactions.end() || !found->second->isInvite())
   {
      RESIP_LOG(Log::Debug, Subsystem::TRANSACTION, "No client INVITE transaction to cancel, tid=" << tid);
      return;
   }
   found->second->cancel();
}

void TransactionController::processTimers()
{
   // Each timer due now is taken from the queue and fired in turn; an exception ends only the
   // transaction of that timer.
   for (const TransactionTimer& timer : mTimers.popDue(ResipClock::getTimeMs()))
   {
      try
      {
         fireTimer(timer);
      }
      catch (const BaseException& e)
      {
         // A message the user handed over can lack what a local response copies; the transaction
         // is given up rather than left without timers for ever.
         RESIP_LOG(Log::Warning, Subsystem::TRANSACTION,
                   TransactionTimer::toName(timer.getType()) << " failed, transaction dropped: " << e);
         // The serial check keeps this from erasing a newer transaction that reuses the same key.
         eraseBySerial(timer.getKey(), timer.getSerial());
      }
   }
}

void TransactionController::fireTimer(const TransactionTimer& timer)
{
   // Erasing a transaction never removes its timers from the queue, so a timer whose key is gone
   // or whose serial differs simply does nothing here.
   const auto server = mServerTransactions.find(timer.getKey());
   if (server != mServerTransactions.end() && server->second->getSerial() == timer.getSerial())
   {
      server->second->onTimer(timer);
      eraseIfTerminated(server);
      return;
   }
   const auto client = mClientTransactions.find(timer.getKey());
   if (client != mClientTransactions.end() && client->second->getSerial() == timer.getSerial())
   {
      client->second->onTimer(timer);
      // The client map is searched again because onTimer can open a stack request (a CANCEL)
      // through sendStackRequest, and that insert may invalidate the iterator.
      eraseIfTerminated(mClientTransactions.find(timer.getKey()));
   }
}

void TransactionController::eraseBySerial(const Data& key, std::uint64_t serial)
{
   const auto server = mServerTransactions.find(key);
   // Both maps are checked because the key alone does not say which kind of transaction the timer
   // belonged to.
   if (server != mServerTransactions.end() && server->second->getSerial() == serial)
   {
      mServerTransactions.erase(server);
   }
   const auto client = mClientTransactions.find(key);
   if (client != mClientTransactions.end() && client->second->getSerial() == serial)
   {
      mClientTransactions.erase(client);
   }
}

std::uint64_t TransactionController::msTillNextTimer(std::uint64_t ceilingMs) const
{
   return mTimers.msTillNextTimer(ResipClock::getTimeMs(), ceilingMs);
}

Data TransactionController::sendToWire(SipMessage& message, const Tuple& destination, const Data& tid)
{
   return mSelector.transmit(message, destination, tid);
}

void TransactionController::resendToWire(const Data& bytes, const Tuple& destination, const Data& tid)
{
   mSelector.retransmit(bytes, destination, tid);
}

void TransactionController::sendToUser(std::unique_ptr<SipMessage> message)
{
   // The message moves into the fifo as its base type, and the fifo owns it from here on.
   mUserFifo.add(std::unique_ptr<TransactionMessage>(message.release()));
}

void TransactionController::startTimer(TransactionTimer::Type type, const Data& key, std::uint64_t serial,
                                       std::uint64_t durationMs)
{
   mTimers.add(type, key, serial, durationMs);
}

void TransactionController::sendStackRequest(std::unique_ptr<SipMessage> request, const Tuple& destination)
{
   const Data key = transactionKey(request->getTransactionId(), request->method());
   // A stack request whose key is already open is dropped, so cancelling the same INVITE twice
   // sends only one CANCEL.
   if (mClientTransactions.count(key) != 0)
   {
      return;
   }
   openClientTransaction(std::move(request), key, destination, true);
}

void TransactionController::replyStatelessly(const SipMessage& request, int code)
{
   std::unique_ptr<SipMessage> response(Helper::makeResponse(request, code));
   Tuple target;
   if (TransportSelector::responseTarget(*response, target))
   {
      sendStatelessly(*response, target);
   }
}

void TransactionController::sendStatelessly(SipMessage& message, const Tuple& target)
{
   // An empty transaction id marks bytes sent outside any transaction.
   mSelector.transmit(message, target, Data::Empty);
}

void TransactionController::eraseIfTerminated(ServerMap::iterator found)
{
   // The end iterator is accepted, so callers can pass a fresh find without checking it first.
   if (found != mServerTransactions.end() && found->second->isTerminated())
   {
      mServerTransactions.erase(found);
   }
}

void TransactionController::eraseIfTerminated(ClientMap::iterator found)
{
   if (found != mClientTransactions.end() && found->second->isTerminated())
   {
      mClientTransactions.erase(found);
   }
}

}  // namespace resip
