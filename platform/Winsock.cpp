#include "platform/Winsock.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace
{
// A send to a peer that has gone must fail with an error code, never end the process.
struct IgnoreSigpipe
{
   IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }
} gIgnoreSigpipe;
}  // namespace

int winsockErrorFromErrno(int errnoValue)
{
   switch (errnoValue)
   {
      case EINPROGRESS:
      case EALREADY:
         return WSAEINPROGRESS;
      default:
         return errnoValue;
   }
}

bool isWouldBlock(int code) { return code == WSAEWOULDBLOCK || code == EAGAIN || code == EWOULDBLOCK; }

int WSAGetLastError() { return winsockErrorFromErrno(errno); }

int closesocket(SOCKET socket) { return ::close(socket); }
