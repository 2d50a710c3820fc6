// The tests' way to arrange a media connection as the media relay and the RTP socket would have left
// it, without the calls that lead there: its addresses, its loopback partner, a learnt source port
// and the socket that carries it. Addresses and ports in network order, as the connection keeps them.
#pragma once

#include <cstdint>

#include "bridge/media/RtpMediumConnection.h"

namespace ovt
{

struct RtpMediumConnectionTestAccess
{
   static void setLocal(RtpMediumConnection& connection, std::uint32_t ip, std::uint16_t port)
   {
      connection.localIp = ip;
      connection.localPort = port;
   }
   static void setRemote(RtpMediumConnection& connection, std::uint32_t ip, std::uint16_t port)
   {
      connection.remoteIp = ip;
      connection.remotePort = port;
   }
   static void setPartner(RtpMediumConnection& connection, std::uint32_t ip, std::uint16_t port)
   {
      connection.partnerIp = ip;
      connection.partnerPort = port;
   }
   static void setActualPort(RtpMediumConnection& connection, std::uint16_t port) { connection.actualPort = port; }
   static void setSocket(RtpMediumConnection& connection, RtpSocket* socket) { connection.socket = socket; }
};

}  // namespace ovt
