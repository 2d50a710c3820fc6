// Transport bases of the library. A Transport owns one local address (its tuple) and hands what it
// receives to the stack's state-machine fifo; an InternalTransport also owns one socket, created and
// bound through the shared helpers below.
#pragma once

#include "resip/BaseException.h"
#include "resip/Data.h"
#include "resip/FdSet.h"
#include "resip/Fifo.h"
#include "resip/Message.h"
#include "resip/Socket.h"
#include "resip/Tuple.h"

namespace resip
{

// Signature compression is not built in; the type exists so transports can be constructed as usual.
class Compression
{
 public:
   static Compression Disabled;
   bool isEnabled() const { return false; }
};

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

   // Work that needs no select set (queued sends and the like).
   virtual void process() = 0;
   virtual bool isReliable() const = 0;
   virtual bool isDatagram() const = 0;
   virtual TransportType transport() const { return mTuple.getType(); }
   virtual bool isFinished() const { return false; }

   const Tuple& getTuple() const { return mTuple; }
   const Data& interfaceName() const { return mInterface; }
   int port() const { return mTuple.getPort(); }
   IpVersion ipVersion() const { return mTuple.ipVersion(); }
   Fifo<TransactionMessage>& stateMachineFifo() { return mStateMachineFifo; }

   // Logs the library's explanation of a socket error code.
   static void error(int code);

 protected:
   Data mInterface;
   Tuple mTuple;
   Fifo<TransactionMessage>& mStateMachineFifo;
   AfterSocketCreationFuncPtr mSocketFunc;
   unsigned mTransportFlags;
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

   Socket getSocket() const { return mFd; }

 protected:
   Socket mFd;
};

}  // namespace resip
