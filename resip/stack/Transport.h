// Transport bases of the library. A Transport owns one local address (its tuple) and hands what it
// receives to the stack's state-machine fifo; an InternalTransport also owns one socket, created and
// bound through the shared helpers below.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "resip/rutil/BaseException.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/FdSet.h"
#include "resip/rutil/Fifo.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/sip/Message.h"
#include "resip/rutil/Socket.h"
#include "resip/sip/Tuple.h"

namespace resip
{

// Signature compression is not built in; the type exists so transports can be constructed as usual.
class Compression
{
 public:
   static Compression Disabled;
   bool isEnabled() const { return false; }
};

typedef enum
{
   StunDisabled,
   StunEnabled
} StunSetting;

// One outgoing datagram or stream write: where it goes and the bytes.
struct SendData
{
   SendData(const Tuple& dest, const Data& bytes, const Data& tid = Data::Empty)
      : destination(dest), data(bytes), transactionId(tid)
   {
   }
   Tuple destination;
   Data data;
   Data transactionId;
};

class SipMessage;

class FdSetIOObserver
{
 public:
   virtual ~FdSetIOObserver() = default;
   virtual void buildFdSet(FdSet& fdset) = 0;
   virtual void process(FdSet& fdset) = 0;
};

class Transport : public FdSetIOObserver
{
 public:
   RESIP_EXCEPTION(Exception, "Transport::Exception");
   typedef void (*AfterSocketCreationFuncPtr)(Socket socket, int transportType, const char* file, int line);

   Transport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version, const Data& interfaceObj,
             const Data& tlsDomain = Data::Empty, AfterSocketCreationFuncPtr socketFunc = 0,
             Compression& compression = Compression::Disabled, unsigned transportFlags = 0,
             const Data& netNs = Data::Empty);
   ~Transport() override = default;

   using FdSetIOObserver::process;
   // Work that needs no select set (queued sends and the like).
   virtual void process() = 0;
   virtual bool isReliable() const = 0;
   virtual bool isDatagram() const = 0;
   virtual TransportType transport() const { return mTuple.getType(); }
   virtual bool isFinished() const { return false; }

   // Hands bytes to the transport for sending; InternalTransport queues them for its process().
   virtual void send(std::unique_ptr<SendData> data) = 0;
   // True while bytes wait for the socket to accept them.
   virtual bool hasDataToSend() const { return false; }

   const Tuple& getTuple() const { return mTuple; }
   const Data& interfaceName() const { return mInterface; }
   int port() const { return mTuple.getPort(); }
   IpVersion ipVersion() const { return mTuple.ipVersion(); }
   Fifo<TransactionMessage>& stateMachineFifo() { return mStateMachineFifo; }
   // The stack's handle for this transport (SipStack::removeTransport); 0 until it is added.
   unsigned int getKey() const { return mKey; }
   void setKey(unsigned int key) { mKey = key; }

   // Logs the library's explanation of a socket error code.
   static void error(int code);

   // Checks a message received from the network before it goes up; a request that fails (other
   // than an ACK) is answered straight from here, since no transaction exists for it: with the
   // status an invalid message calls for (SipMessage::invalidResponseCode), else a 400.
   bool basicCheck(const SipMessage& message);
   // Sends a response to a request that will never reach the transaction layer.
   void makeFailedResponse(const SipMessage& request, int responseCode, const char* warning = 0);
   // Records on the top Via where a request really came from (received, rport).
   static void stampReceived(SipMessage& message);
   // A sender as the key of a log throttle: its address and port.
   static std::uint64_t sourceKey(const Tuple& source);

 protected:
   Data mInterface;
   Tuple mTuple;
   Fifo<TransactionMessage>& mStateMachineFifo;
   AfterSocketCreationFuncPtr mSocketFunc;
   unsigned mTransportFlags;
   unsigned int mKey = 0;
   // Messages basicCheck refuses: each new sender is named, the rest are counted every 10 s.
   LogThrottle mRefusedMessages;
};

class InternalTransport : public Transport
{
 public:
   InternalTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version, const Data& interfaceObj,
                     AfterSocketCreationFuncPtr socketFunc = 0, Compression& compression = Compression::Disabled,
                     unsigned transportFlags = 0, const Data& netNs = Data::Empty);
   // Closes the socket when one is open.
   ~InternalTransport() override;

   // A new socket (datagram for UDP, stream otherwise); throws Transport::Exception when refused.
   static Socket socket(TransportType type, IpVersion ipVersion);
   // Binds the socket to the tuple, writes a port the system chose back into it and makes the
   // socket non-blocking; throws Transport::Exception on failure.
   void bind();
   // The same for a socket and address held outside a transport; no socket function runs.
   static void bind(Socket fd, Tuple& tuple);

   Socket getSocket() const { return mFd; }

   // Queues the bytes for the next process(); when the queue is full the new ones are dropped
   // (and logged), so a socket that stopped draining cannot grow it without limit.
   void send(std::unique_ptr<SendData> data) override;
   bool hasDataToSend() const override { return !mTxFifo.empty(); }

   // Most sends that may wait in the queue.
   static const std::size_t MaxQueuedSends = 1000;

 protected:
   Socket mFd;
   std::deque<std::unique_ptr<SendData>> mTxFifo;
};

}  // namespace resip
