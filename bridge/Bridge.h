// One bridge: joins a group of phones (a local SIP stack with one UdpAndMCastTransport, and a pool of
// RTP sockets on even ports) to one tunnel toward the PBX. Start-up builds it from its configuration
// section and starts it; the run loop then calls buildFdSet and process once per pass; the RTP thread
// reads the phones' media; the tunnel reports to it through ITunnelTcpNotify.
//
// Bridge is the face that the application, the tunnel, the call sessions and the RTP sockets talk to.
// Its operations are defined by concern across the layer's files:
//   Bridge.cpp                 construction, start, the per-pass work, stop, destruction
//   BridgeConfig.cpp           the configuration rules (readConfig, in Bridge.cpp, applies them)
//   TunnelNotifications.cpp    onTunnelConnected / onTunnelDisconnected / onTunnelPacket
//   sip/                       isUs, isPbx, routing each way, the two sends, the session map
//   media/                     `media`: the RTP sockets, media maps, "RTP0" relay both ways, the RTP thread
//
// Locking: `mutex` is recursive. The run-loop thread holds it for the whole of buildFdSet and process,
// and every call into `tunnel` is made under it; it guards `sessions` and `tunnelConnected`. The RTP
// thread never takes it: `media` has its own lock, and the "RTP0" packets it fills wait in its queue
// until the run loop's pass sends them. It is never held while waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/BridgeConfig.h"
#include "bridge/media/MediaRelay.h"
#include "resip/rutil/Data.h"
#include "service/ConfigSection.h"
#include "service/TimedFdSet.h"
#include "tunnel/ITunnelTcpNotify.h"
#include "tunnel/TunnelTcp.h"

namespace resip
{
class NameAddr;
class SipMessage;
class SipStack;
class Uri;
}  // namespace resip

class UdpAndMCastTransport;

namespace ovt
{

class CallSession;
struct RtpMediumConnection;

class Bridge : public ITunnelTcpNotify
{
 public:
   // Reads the section; throws std::runtime_error("Invalid bridge's configuration!\n  ** " + error).
   explicit Bridge(const ConfigSection& section);
   ~Bridge();
   Bridge(const Bridge&) = delete;
   Bridge& operator=(const Bridge&) = delete;

   // ---- Lifecycle and the per-pass work (Bridge.cpp) ----
   // False after a logged failure; the caller then destroys the bridge.
   bool start();
   void buildFdSet(TimedFdSet& fdSet);
   void process(TimedFdSet& fdSet);
   // The "RTP0" packets that `media` has filled, into the tunnel in order (the end of every pass).
   void sendQueuedRtp();
   // Joins the RTP thread (the process's stop must have been requested) and ends the SIP stack.
   void stop();

   // ---- Configuration (the rules are in BridgeConfig.cpp) ----
   // False with `configError` set at the first bad key; otherwise logs the configuration dump.
   bool readConfig(const ConfigSection& section);

   // ---- Tunnel notifications and packet dispatch (TunnelNotifications.cpp) ----
   void onTunnelConnected() override;
   void onTunnelDisconnected() override;
   void onTunnelPacket(resip::Data& packet) override;

   // ---- SIP routing (sip/) ----
   bool isUs(const resip::Uri& uri) const;
   bool isPbx(const resip::Uri& uri) const;
   // The bridge's Record-Route entry: <sip:TarvokSBC@boundIp:boundPort;user=proxy;tnlid=uniqueId>.
   resip::NameAddr recordRouteEntry() const;
   // True: send the message into the tunnel; false: drop it (already answered or logged).
   bool handleLocalRequest(resip::SipMessage& request);
   bool handleLocalResponse(resip::SipMessage& response);
   // A message parsed from a "Sip0" packet; handed to the SIP stack or destroyed.
   void routeTunnelMessage(std::unique_ptr<resip::SipMessage> message);
   bool handleTunnelRequest(resip::SipMessage& request);
   bool handleTunnelResponse(resip::SipMessage& response);
   // False (logged) while the tunnel is not connected; nothing is sent then.
   bool sendToTunnel(const resip::SipMessage& message);
   // The local SIP stack sends its own copy; the caller keeps the message.
   void sendToLocal(const resip::SipMessage& message);
   // The message's session; a new one for an INVITE or UPDATE request without one; else empty.
   std::shared_ptr<CallSession> findSession(const resip::SipMessage& message);
   void removeSession(const CallSession& session);

   // ---- The state shared by the bridge's parts, in construction order ----
   std::string configError;
   BridgeConfig config;
   std::unique_ptr<resip::SipStack> sipStack;
   // Owned by sipStack once added.
   UdpAndMCastTransport* localTransport = nullptr;
   std::unique_ptr<TunnelTcp> tunnel;
   // "sbc." and eight lower-case hexadecimal digits of the tunnel's machine hash.
   resip::Data uniqueId;
   bool tunnelConnected = false;
   // By Call-ID, byte-wise order.
   std::map<resip::Data, std::shared_ptr<CallSession>> sessions;
   MediaRelay media;
   std::recursive_mutex mutex;

 private:
   // Steps of start.
   void createSipStack();
   void createTunnel();
   void releaseSipStack();
   // One message the stack has for the bridge; under the pass's own guard.
   void handleStackMessage();
};

}  // namespace ovt
