/*
 * Gathers the parts shared by the library's socket transports: the base constructor, which records
 * the local tuple and the fifo that received messages go to; the logging of socket error codes;
 * and InternalTransport's socket lifetime, bounded send queue, and socket creation and binding.
 * socket and bind report every failure by throwing Transport::Exception after logging it, so their
 * callers get either a usable descriptor or an exception, never an error code to check.
 */
#include "resip/stack/Transport.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "resip/rutil/Logger.h"

namespace resip
{

// The one instance every constructor defaults to; it holds no state and always reports compression
// as disabled.
Compression Compression::Disabled;

// The TLS domain, compression and network namespace parameters are accepted but not used.
Transport::Transport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version, const Data& interfaceObj,
                     const Data&, AfterSocketCreationFuncPtr socketFunc, Compression&, unsigned transportFlags,
                     const Data&)
   : mInterface(interfaceObj),
     mTuple(interfaceObj, portNum, version),
     mStateMachineFifo(rxFifo),
     mSocketFunc(socketFunc),
     mTransportFlags(transportFlags)
{
}

void Transport::error(int code)
{
   switch (code)
   {
      // A would-block code is the normal end of a non-blocking read or write, so it is not logged.
      case EAGAIN:
      case WSAEWOULDBLOCK:
         break;
      case EINTR:
         RESIP_LOG(Log::Info, Subsystem::TRANSPORT,
                   "The call was interrupted by a signal before any data was read : " << std::strerror(code));
         break;
      case ECONNREFUSED:
         RESIP_LOG(Log::Info, Subsystem::TRANSPORT, "Connection refused : " << std::strerror(code));
         break;
      case EADDRINUSE:
         RESIP_LOG(Log::Info, Subsystem::TRANSPORT, "Address already in use : " << std::strerror(code));
         break;
      default:
         RESIP_LOG(Log::Info, Subsystem::TRANSPORT, "Some other error (" << code << "): " << std::strerror(code));
         break;
   }
}

InternalTransport::InternalTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                                     const Data& interfaceObj, AfterSocketCreationFuncPtr socketFunc,
                                     Compression& compression, unsigned transportFlags, const Data& netNs)
   : Transport(rxFifo, portNum, version, interfaceObj, Data::Empty, socketFunc, compression, transportFlags, netNs),
     mFd(INVALID_SOCKET)
{
}

InternalTransport::~InternalTransport()
{
   if (mFd != INVALID_SOCKET)
   {
      closeSocket(mFd);
   }
}

void InternalTransport::send(std::unique_ptr<SendData> data)
{
   // With 1000 sends already queued, the 1001st is the one dropped (not an older one), so the
   // queue never holds more than MaxQueuedSends.
   if (mTxFifo.size() >= MaxQueuedSends)
   {
      RESIP_LOG(Log::Warning, Subsystem::TRANSPORT,
                "Send queue full, dropping " << data->data.size() << " bytes to " << data->destination);
      return;
   }
   mTxFifo.push_back(std::move(data));
}

Socket InternalTransport::socket(TransportType type, IpVersion ipVersion)
{
   const int family = ipVersion == V6 ? AF_INET6 : AF_INET;
   // DTLS runs over datagrams like UDP; every other type gets a stream socket.
   const bool datagram = type == UDP || type == DTLS;
   const Socket fd = datagram ? ::socket(family, SOCK_DGRAM, IPPROTO_UDP) : ::socket(family, SOCK_STREAM, 0);
   if (fd == INVALID_SOCKET)
   {
      // errno is copied before logging, since the logging calls may change it.
      const int code = errno;
      RESIP_LOG(Log::Err, Subsystem::TRANSPORT, "Failed to create socket: " << std::strerror(code));
      throw Transport::Exception("Can't create TcpBaseTransport", __FILE__, __LINE__);
   }
   return fd;
}

void InternalTransport::bind()
{
   bind(mFd, mTuple);
   // The socket function runs only after a successful bind, on a non-blocking socket.
   if (mSocketFunc)
   {
      mSocketFunc(mFd, transport(), __FILE__, __LINE__);
   }
}

void InternalTransport::bind(Socket fd, Tuple& tuple)
{
   RESIP_LOG(Log::Debug, Subsystem::TRANSPORT, "Binding to " << Tuple::inet_ntop(tuple));
   if (::bind(fd, &tuple.getMutableSockaddr(), tuple.length()) == SOCKET_ERROR)
   {
      const int code = errno;
      error(code);
      if (code == EADDRINUSE)
      {
         RESIP_LOG(Log::Err, Subsystem::TRANSPORT, tuple << " already in use ");
         throw Transport::Exception("port already in use", __FILE__, __LINE__);
      }
      RESIP_LOG(Log::Err, Subsystem::TRANSPORT, "Could not bind to " << tuple);
      throw Transport::Exception("Could not use port", __FILE__, __LINE__);
   }

   // Port 0 asks the system to choose one; getsockname reads the chosen port back into the tuple.
   // If that fails, the port stays 0 and the failure is only logged.
   if (tuple.getPort() == 0)
   {
      sockaddr_in bound{};
      socklen_t length = sizeof(bound);
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
      {
         tuple.setPort(ntohs(bound.sin_port));
      }
      else
      {
         RESIP_LOG(Log::Err, Subsystem::TRANSPORT, "getsockname failed: " << std::strerror(errno));
      }
   }

   // Without non-blocking mode, a read on an idle socket would stall the owner's select loop.
   if (!makeSocketNonBlocking(fd))
   {
      RESIP_LOG(Log::Err, Subsystem::TRANSPORT, "Could not make socket non-blocking " << tuple.getPort());
      throw Transport::Exception("Failed making socket non-blocking", __FILE__, __LINE__);
   }
}

}  // namespace resip
