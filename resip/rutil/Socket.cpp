/*
 * Wraps the POSIX calls that transports share. O_NONBLOCK is toggled by reading the descriptor's
 * flags and writing them back, so other flags survive. The pending SO_ERROR is converted to a
 * Winsock code.
 */
#include "resip/rutil/Socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace resip
{

bool closeSocket(Socket socket) { return ::closesocket(socket) == 0; }

namespace
{
bool setNonBlocking(Socket socket, bool nonBlocking)
{
   const int flags = ::fcntl(socket, F_GETFL, 0);
   if (flags < 0)
   {
      return false;
   }
   const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
   return ::fcntl(socket, F_SETFL, wanted) == 0;
}
}  // namespace

bool makeSocketNonBlocking(Socket socket) { return setNonBlocking(socket, true); }

bool makeSocketBlocking(Socket socket) { return setNonBlocking(socket, false); }

int getSocketError(Socket socket)
{
   int error = 0;
   socklen_t length = sizeof(error);
   if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
   {
      // When getsockopt itself fails, its errno is reported in place of the socket's pending
      // error.
      return winsockErrorFromErrno(errno);
   }
   return winsockErrorFromErrno(error);
}

}  // namespace resip
