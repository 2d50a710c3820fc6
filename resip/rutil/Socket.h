// Socket helpers of the library: the handle type and the few calls transports share.
#pragma once

#include "platform/Winsock.h"
#include "resip/rutil/FdSet.h"

namespace resip
{

bool closeSocket(Socket socket);
bool makeSocketNonBlocking(Socket socket);
bool makeSocketBlocking(Socket socket);
// The socket's pending error (SO_ERROR), as a Winsock code; 0 when none.
int getSocketError(Socket socket);

}  // namespace resip
