// The owner a tunnel reports to, standing in for the bridge: it only records what it is told.
#pragma once

#include <string>
#include <vector>

#include "tunnel/ITunnelTcpNotify.h"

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
   }

   int connects = 0;
   int disconnects = 0;
   std::vector<std::string> packets;
   // Every report in the order it came: "connected", "disconnected" or the packet itself.
   std::vector<std::string> reports;
};

}  // namespace tunneltest
