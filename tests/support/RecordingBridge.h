// The owner a tunnel reports to, standing in for the bridge: it records what it is told and, when
// given somewhere to hand them, passes "APDU" packets back as the bridge does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tunnel/framing/PacketTag.h"
#include "tunnel/link/ITunnelTcpNotify.h"

namespace tunneltest
{

class RecordingBridge final : public ovt::ITunnelTcpNotify
{
 public:
   void onTunnelConnected() override
   {
      ++connects;
      reports.push_back("connected");
   }
   void onTunnelDisconnected() override
   {
      ++disconnects;
      reports.push_back("disconnected");
   }
   void onTunnelPacket(resip::Data& packet) override
   {
      packets.push_back(packet.str());
      reports.push_back(packet.str());
      if (handOverApdu && ovt::hasTag(packet, "APDU"))
      {
         handOverApdu(packet);
      }
   }

   int connects = 0;
   int disconnects = 0;
   std::vector<std::string> packets;
   // Every report in the order it came: "connected", "disconnected" or the packet itself.
   std::vector<std::string> reports;
   // Where "APDU" packets go once recorded (the tunnel's startUdpChannel); none by default.
   std::function<void(resip::Data&)> handOverApdu;
};

}  // namespace tunneltest
