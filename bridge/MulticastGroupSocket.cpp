// Listening to a multicast group on one interface; see MulticastGroupSocket.h.
#include "bridge/MulticastGroupSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/Winsock.h"
#include "service/Logging.h"

namespace
{

int lastError() { return errno; }

// Each step below returns 0 on success, else the system's error code.

int bindToGroup(resip::Socket socket, const resip::Data& group, std::uint16_t port)
{
   const int reuse = 1;
   // Several transports (bridges on other addresses) may hear the same group on the same port.
   if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0)
   {
      return lastError();
   }
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_port = htons(port);
   if (inet_pton(AF_INET, group.c_str(), &address.sin_addr) != 1)
   {
      return EINVAL;
   }
   return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : lastError();
}

int joinOn(resip::Socket socket, const resip::Data& group, const resip::Data& interfaceAddress)
{
#ifdef IP_MULTICAST_ALL
   // Only this socket's own membership counts, not the joins the transport made on other interfaces.
   const int off = 0;
   if (::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off)) != 0)
   {
      return lastError();
   }
#endif
   ip_mreq membership{};
   if (inet_pton(AF_INET, group.c_str(), &membership.imr_multiaddr) != 1 ||
       inet_pton(AF_INET, interfaceAddress.c_str(), &membership.imr_interface) != 1)
   {
      return EINVAL;
   }
   return ::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) == 0 ? 0
                                                                                                   : lastError();
}

// Bound, joined and non-blocking: 0, else the system's error code of the step that failed.
int prepare(resip::Socket socket, const resip::Data& group, const resip::Data& interfaceAddress, std::uint16_t port)
{
   if (const int code = bindToGroup(socket, group, port))
   {
      return code;
   }
   if (const int code = joinOn(socket, group, interfaceAddress))
   {
      return code;
   }
   return resip::makeSocketNonBlocking(socket) ? 0 : lastError();
}

void warnNotListening(const resip::Data& group, const resip::Data& interfaceAddress, int code)
{
   OVT_LOG(ovt::LogLevel::Warning, "Failed to listen to multicast group " << group << " on interface "
                                                                          << interfaceAddress << ", error(" << code
                                                                          << "): " << std::strerror(code));
}

}  // namespace

std::unique_ptr<MulticastGroupSocket> MulticastGroupSocket::open(const resip::Data& group,
                                                                 const resip::Data& interfaceAddress,
                                                                 std::uint16_t port)
{
   const resip::Socket socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
   if (socket == INVALID_SOCKET)
   {
      warnNotListening(group, interfaceAddress, lastError());
      return nullptr;
   }
   // Owned from here, so a failure below closes it.
   std::unique_ptr<MulticastGroupSocket> listener(new MulticastGroupSocket(socket));
   if (const int code = prepare(socket, group, interfaceAddress, port))
   {
      warnNotListening(group, interfaceAddress, code);
      return nullptr;
   }
   OVT_LOG(ovt::LogLevel::Notice, "Interface " << interfaceAddress << " listens to multicast group " << group
                                               << " on port " << port);
   return listener;
}

MulticastGroupSocket::~MulticastGroupSocket() { resip::closeSocket(fd); }
