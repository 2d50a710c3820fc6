/*
 * Carries SIP over one UDP socket, which the constructor creates, gives a larger receive buffer
 * and binds. The event loop calls buildFdSet and then process: write interest is registered only
 * while sends are queued, and each readable pass reads at most MaxDatagramsPerPass datagrams. send
 * tries sendto at once and queues only while something is already waiting or the socket would
 * block; the queue drains in order. Each datagram received is dropped if it is a keep-alive, then
 * parsed, checked by basicCheck, stamped by stampReceived and pushed onto the state-machine fifo.
 */
#include "resip/stack/UdpTransport.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>

#include "platform/Winsock.h"
#include "resip/rutil/Logger.h"
#include "resip/sip/SipMessage.h"

namespace resip
{

namespace
{
// Room for bursts at a few hundred calls a second; the system may grant less.
const int kReceiveBufferBytes = 1 << 20;


// A lone CRLF (or CRLFCRLF) is a keep-alive, not a message.
bool isKeepAlive(const char* bytes, std::size_t length)
{
   // A zero-length datagram never enters the loop, so it also counts as a keep-alive and is
   // dropped.
   for (std::size_t i = 0; i < length; ++i)
   {
      if (bytes[i] != '\r' && bytes[i] != '\n')
      {
         return false;
      }
   }
   return true;
}
}  // namespace

UdpTransport::UdpTransport(Fifo<TransactionMessage>& fifo, int portNum, IpVersion version, StunSetting,
                           const Data& interfaceObj, AfterSocketCreationFuncPtr socketFunc, Compression& compression,
                           unsigned transportFlags)
   : InternalTransport(fifo, portNum, version, interfaceObj, socketFunc, compression, transportFlags),
     mRxBuffer(new char[MaxBufferSize + 1])
{
   mTuple.setType(UDP);
   mFd = InternalTransport::socket(UDP, version);
   const int bufferBytes = kReceiveBufferBytes;
   ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
   bind();
   RESIP_LOG(Log::Info, Subsystem::TRANSPORT, "Creating UDP transport host=" << interfaceObj << " port=" << port());
}

UdpTransport::~UdpTransport() = default;

void UdpTransport::buildFdSet(FdSet& fdset)
{
   fdset.setRead(mFd);
   // A UDP socket is almost always writable, so asking for write readiness with nothing queued
   // would wake the loop on every pass.
   if (hasDataToSend())
   {
      fdset.setWrite(mFd);
   }
}

void UdpTransport::process(FdSet& fdset)
{
   // Queued sends go out before new datagrams are read, so answers waiting on a blocked socket are
   // not delayed further by input.
   if (hasDataToSend() && fdset.readyToWrite(mFd))
   {
      drainTxQueue();
   }
   if (fdset.readyToRead(mFd))
   {
      readDatagrams(mFd);
   }
}

void UdpTransport::readDatagrams(Socket socket)
{
   // Stops at the first false from receiveOne (nothing waiting, or a read error) or after the cap.
   // An oversized datagram returns true, so reading continues past it.
   for (int count = 0; count < MaxDatagramsPerPass && receiveOne(socket); ++count)
   {
   }
}

void UdpTransport::process() { drainTxQueue(); }

void UdpTransport::send(std::unique_ptr<SendData> data)
{
   // Order is kept: while anything waits, new sends queue behind it.
   if (hasDataToSend() || !transmit(*data))
   {
      // The message goes to the queue whenever the queue is non-empty, even if the socket could
      // take it, so it cannot overtake earlier sends.
      InternalTransport::send(std::move(data));
   }
}

bool UdpTransport::transmit(const SendData& data)
{
   const Tuple& target = data.destination;
   const ssize_t sent = ::sendto(mFd, data.data.data(), data.data.size(), 0, &target.getSockaddr(), target.length());
   if (sent >= 0)
   {
      // A short write is only logged; the datagram still counts as sent.
      if (static_cast<std::size_t>(sent) != data.data.size())
      {
         RESIP_LOG(Log::Err, Subsystem::TRANSPORT,
                   "UDP send of " << data.data.size() << " bytes to " << target << " wrote only " << sent);
      }
      return true;
   }
   const int code = errno;
   if (isWouldBlock(code))
   {
      return false;
   }
   // error(code) runs only when the throttle admits, so during a burst most failures are never
   // reported.
   if (const LogThrottle::Admission admission = mFailedSends.admit())
   {
      error(code);
      RESIP_LOG(Log::Info, Subsystem::TRANSPORT, "Failed (" << code << ") sending to " << target << admission);
   }
   // A hard failure counts as done so the entry leaves the queue. Otherwise drainTxQueue would
   // retry it forever and block everything behind it.
   return true;
}

void UdpTransport::drainTxQueue()
{
   // Stops at the first would-block and leaves that entry at the front for the next writable pass.
   while (!mTxFifo.empty() && transmit(*mTxFifo.front()))
   {
      mTxFifo.pop_front();
   }
}

bool UdpTransport::receiveOne(Socket socket)
{
   sockaddr_in from{};
   socklen_t fromLength = sizeof(from);
   // MSG_TRUNC makes the result the datagram's real length, so an oversized one is seen as such.
   const ssize_t length = ::recvfrom(socket, mRxBuffer.get(), MaxBufferSize + 1, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
   if (length < 0)
   {
      const int code = errno;
      // An ICMP error for an earlier send comes back here, as often as a phone provokes one.
      if (!isWouldBlock(code) && mFailedReads.admit())
      {
         error(code);
      }
      return false;
   }
   // The address is read as IPv4 only, since from is a sockaddr_in.
   const Tuple source(reinterpret_cast<const sockaddr&>(from), UDP);
   // Reading one byte past MaxBufferSize and using MSG_TRUNC both expose an oversized datagram.
   // For example, a 9000-byte datagram reports 9000, which exceeds 8192, so it is dropped.
   if (static_cast<std::size_t>(length) > MaxBufferSize)
   {
      if (const LogThrottle::Admission admission = mOversized.admit(sourceKey(source)))
      {
         RESIP_LOG(Log::Warning, Subsystem::TRANSPORT,
                   "Datagram exceeded max length " << MaxBufferSize << " (" << length << " bytes) from " << source
                                                   << ", dropped" << admission);
      }
      // Returns true so the pass goes on to the next waiting datagram.
      return true;
   }
   processRxDatagram(mRxBuffer.get(), static_cast<std::size_t>(length), source);
   return true;
}

void UdpTransport::processRxDatagram(const char* bytes, std::size_t length, const Tuple& source)
{
   if (isKeepAlive(bytes, length))
   {
      return;
   }
   // An invalid message whose head reads is kept so that basicCheck can answer it.
   std::unique_ptr<SipMessage> message;
   // Kept for the throttle's verdict: most of a flood's reasons are never written.
   std::string parseError;
   try
   {
      message = SipMessage::makeKeepingInvalid(Data(bytes, length), true);
   }
   catch (const BaseException& e)
   {
      std::ostringstream text;
      text << e;
      parseError = text.str();
   }
   // The message is null either when parsing threw (parseError set) or when it returned nothing
   // (parseError empty). Only the first case has a reason to write.
   if (!message)
   {
      if (const LogThrottle::Admission admission = mUnreadable.admit(sourceKey(source)))
      {
         if (!parseError.empty())
         {
            RESIP_LOG(Log::Info, Subsystem::TRANSPORT, "Failed to parse datagram from " << source << ": " << parseError);
         }
         RESIP_LOG(Log::Info, Subsystem::TRANSPORT,
                   "Dropped unparsable datagram of " << length << " bytes from " << source << admission);
      }
      return;
   }
   // The source is set before basicCheck, which keys its throttle on it and sends any error answer
   // back to it.
   message->setSource(source);
   if (!basicCheck(*message))
   {
      return;
   }
   stampReceived(*message);
   // Ownership passes to the fifo; only checked, stamped messages reach the transaction layer.
   mStateMachineFifo.add(std::unique_ptr<TransactionMessage>(message.release()));
}

}  // namespace resip
