// The library's SIP transport over UDP: one non-blocking socket bound to the transport's address
// (never shared: no SO_REUSEADDR, so a port already in use makes construction throw). Each
// readable pass reads whole datagrams, parses them into SipMessages and hands them to the
// stack's state-machine fifo; sends go out at once and only wait in the queue while the socket
// would block.
#pragma once

#include <cstddef>

#include "resip/stack/Transport.h"

namespace resip
{

class UdpTransport : public InternalTransport
{
 public:
   // Creates and binds the socket; throws Transport::Exception when it cannot.
   UdpTransport(Fifo<TransactionMessage>& fifo, int portNum, IpVersion version, StunSetting stun,
                const Data& interfaceObj, AfterSocketCreationFuncPtr socketFunc = 0,
                Compression& compression = Compression::Disabled, unsigned transportFlags = 0);
   ~UdpTransport() override;

   void buildFdSet(FdSet& fdset) override;
   void process(FdSet& fdset) override;
   void process() override;
   bool isReliable() const override { return false; }
   bool isDatagram() const override { return true; }

   void send(std::unique_ptr<SendData> data) override;

   // A datagram longer than this is dropped: a SIP message over UDP must fit well below it.
   static const std::size_t MaxBufferSize = 8192;
   // Datagrams read in one pass, so one busy socket cannot starve the rest of the loop.
   static const int MaxDatagramsPerPass = 100;

 protected:
   // Parses one datagram and hands the message on; bad ones are logged and dropped (or answered).
   void processRxDatagram(const char* bytes, std::size_t length, const Tuple& source);
   // Reads what waits on a readable socket, at most MaxDatagramsPerPass datagrams. A subclass that
   // listens on further sockets feeds their datagrams in through this, as if they came on its own.
   void readDatagrams(Socket socket);

 private:
   // False only when the socket would block; other failures are logged and count as done.
   bool transmit(const SendData& data);
   void drainTxQueue();
   // Reads one datagram; false when none is waiting.
   bool receiveOne(Socket socket);

   std::unique_ptr<char[]> mRxBuffer;
   // Lines any sender can trigger with each datagram: a new sender is named (unreadable and
   // oversized datagrams), and the rest of each kind is counted every 10 s.
   LogThrottle mUnreadable;
   LogThrottle mOversized;
   LogThrottle mFailedReads;
   LogThrottle mFailedSends;
};

}  // namespace resip
