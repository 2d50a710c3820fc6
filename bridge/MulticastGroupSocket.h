// A UDP socket that receives one multicast group on one interface. Linux hands a group datagram
// only to sockets bound to the group's address (or to the any-address), never to one bound to a
// unicast address; a transport bound to the address of one interface therefore needs this second
// socket, bound to the group and its own port, to hear the group.
#pragma once

#include <cstdint>
#include <memory>

#include "resip/Data.h"
#include "resip/Socket.h"

class MulticastGroupSocket
{
 public:
   // Binds to group:port (shared with other listeners of the same group and port) and joins the
   // group on the interface of `interfaceAddress`, receiving only what that membership brings in.
   // On any failure logs a WARNING and gives nothing: the transport then works without the group.
   static std::unique_ptr<MulticastGroupSocket> open(const resip::Data& group, const resip::Data& interfaceAddress,
                                                     std::uint16_t port);
   ~MulticastGroupSocket();
   MulticastGroupSocket(const MulticastGroupSocket&) = delete;
   MulticastGroupSocket& operator=(const MulticastGroupSocket&) = delete;

   // Non-blocking.
   resip::Socket socket() const { return fd; }

 private:
   explicit MulticastGroupSocket(resip::Socket socket) : fd(socket) {}

   resip::Socket fd;
};
