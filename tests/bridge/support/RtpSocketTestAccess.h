// The tests' way into an RTP socket's own state: a socket set up by hand instead of by init (a
// descriptor and bound address of the test's choosing), its mapping table filled or emptied in place,
// and the countdown to its next mapping dump.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>

#include "bridge/media/RtpSocket.h"

namespace ovt
{

struct RtpSocketTestAccess
{
   static void setRelay(RtpSocket& socket, MediaRelay* relay) { socket.relay = relay; }
   static SOCKET& sock(RtpSocket& socket) { return socket.sock; }
   static sockaddr_in& boundAddress(RtpSocket& socket) { return socket.boundAddress; }
   static std::multimap<std::uint32_t, std::shared_ptr<RtpMediumConnection>, IpKeyLess>& mappings(RtpSocket& socket)
   {
      return socket.mappings;
   }
   static std::int32_t& dumpCountdown(RtpSocket& socket) { return socket.dumpCountdown; }
};

}  // namespace ovt
