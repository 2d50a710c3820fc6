// One bridge: joins a group of phones (a local SIP stack with one UdpAndMCastTransport, and a pool of
// RTP sockets on even ports) to one tunnel toward the PBX. Start-up builds it from its configuration
// section and starts it; the run loop then calls buildFdSet and process once per pass; the RTP thread
// reads the phones' media; the tunnel reports to it through ITunnelTcpNotify.
//
// Bridge is the face that the application and the tunnel talk to. It owns its parts and their state;
// each part reaches the rest through a small face that the bridge implements:
//   Bridge.cpp                 construction, start, the per-pass work, stop, destruction, identity
//   BridgeConfig.cpp           the configuration rules (readConfig, in Bridge.cpp, applies them)
//   TunnelNotifications.cpp    onTunnelConnected / onTunnelDisconnected / onTunnelPacket
//   SipSends.cpp               the two ways out for a SIP message, and the local stack's other services
//   sip/                       `routing`: SipRouting each way with the call sessions, through SipRoutingHost
//   call/                      the call sessions, through CallHost and `media`
//   media/                     `media`: the RTP sockets, media maps, "RTP0" relay both ways, the RTP thread
//
// Threads and locking: the run loop's thread runs every pass (buildFdSet and process) and so every
// call into `tunnel`, every tunnel report (a lost tunnel ends every call there, in its own pass) and
// all SIP and call-session work; the bridge itself takes no lock, and `runLoopThread` checks that no
// other thread comes in. The RTP thread touches only `media`, which has its own lock, and the tunnel's
// direct path: the "RTP0" packets it fills go straight into the link while it is plain, idle and
// healthy (TunnelTcp::trySendMedia, under the connection's send lock, never under the media lock
// that the run loop takes for every packet from the tunnel), else wait in the hand-off's
// queue until the run loop's pass sends them; a failed direct write is left to that pass too. Start
// runs before the RTP thread exists; stop joins it before it touches the stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/BridgeConfig.h"
#include "bridge/InputLogLimits.h"
#include "bridge/RunLoopThread.h"
#include "bridge/call/CallHost.h"
#include "bridge/media/MediaRelay.h"
#include "bridge/sip/BridgeIdentity.h"
#include "bridge/sip/SipRouting.h"
#include "bridge/sip/SipRoutingHost.h"
#include "resip/rutil/Data.h"
#include "service/ConfigSection.h"
#include "service/TimedFdSet.h"
#include "tunnel/link/ITunnelTcpNotify.h"
#include "tunnel/link/TunnelTcp.h"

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

class Bridge : public ITunnelTcpNotify, public CallHost, private SipRoutingHost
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

   // ---- Tunnel notifications and packet dispatch (TunnelNotifications.cpp) ----
   void onTunnelConnected() override;
   void onTunnelDisconnected() override;
   void onTunnelPacket(resip::Data& packet) override;
   bool isTunnelConnected() const { return tunnelConnected; }

   // ---- Who the bridge is (Bridge.cpp) ----
   // Without a local transport the bridge's address is unknown and no URI names it.
   BridgeIdentity identity() const override;
   bool isUs(const resip::Uri& uri) const;
   bool isPbx(const resip::Uri& uri) const;
   // The bridge's Record-Route entry: <sip:TarvokSBC@boundIp:boundPort;user=proxy;tnlid=uniqueId>.
   resip::NameAddr recordRouteEntry() const;

   // ---- SIP routing, done by `routing` (sip/) ----
   // True: send the message into the tunnel; false: drop it (already answered or logged).
   bool handleLocalRequest(resip::SipMessage& request) { return routing.handleLocalRequest(request); }
   bool handleLocalResponse(resip::SipMessage& response) { return routing.handleLocalResponse(response); }
   // A message parsed from a "Sip0" packet; handed to the SIP stack or destroyed.
   void routeTunnelMessage(std::unique_ptr<resip::SipMessage> message)
   {
      routing.routeTunnelMessage(std::move(message));
   }
   bool handleTunnelRequest(resip::SipMessage& request) { return routing.handleTunnelRequest(request); }
   bool handleTunnelResponse(resip::SipMessage& response) { return routing.handleTunnelResponse(response); }
   // A request from the tunnel without From, To, Call-ID or CSeq, with a Route that is no URI or a
   // CSeq of another method: logged (bounded), to be dropped.
   bool refusesTunnelRequest(const resip::SipMessage& request) { return routing.refusesTunnelRequest(request); }
   // The message's session; a new one for an INVITE or UPDATE request without one; else empty.
   std::shared_ptr<CallSession> findSession(const resip::SipMessage& message)
   {
      return routing.sessions().findSession(message);
   }
   void removeSession(const CallSession& session) override { routing.sessions().removeSession(session); }

   // ---- The two sends (SipSends.cpp) ----
   // False (logged) while the tunnel is not connected; nothing is sent then.
   bool sendToTunnel(const resip::SipMessage& message) override;
   // The local SIP stack sends its own copy; the caller keeps the message.
   void sendToLocal(const resip::SipMessage& message) override;

 private:
   friend struct BridgeTestAccess;

   // False with `configError` set at the first bad key; otherwise logs the configuration dump.
   bool readConfig(const ConfigSection& section);
   // Steps of start.
   void createSipStack();
   void createTunnel();
   // Replaces the tunnel (null: none) and opens the RTP thread's direct path into the new one.
   void attachTunnel(std::unique_ptr<TunnelTcp> newTunnel);
   void releaseSipStack();
   // One message the stack has for the bridge; under the pass's own guard.
   void handleStackMessage();

   // The local stack's services beyond sendToLocal (SipSends.cpp); each does nothing without a stack.
   void handToLocalStack(std::unique_ptr<resip::SipMessage> message) override;
   resip::Data localHostname() const override;
   void cancelClientInviteTransaction(const resip::Data& tid) override;

   std::string configError;
   // Read-only after construction.
   BridgeConfig config;
   std::unique_ptr<resip::SipStack> sipStack;
   // Owned by sipStack once added.
   UdpAndMCastTransport* localTransport = nullptr;
   std::unique_ptr<TunnelTcp> tunnel;
   // "sbc." and eight lower-case hexadecimal digits of the tunnel's machine hash.
   resip::Data uniqueId;
   bool tunnelConnected = false;
   MediaRelay media;
   // The routing both ways and the call sessions by Call-ID; new sessions reach media directly.
   SipRouting routing{*this, *this, media};
   RunLoopThread runLoopThread;
   InputLogLimits inputLogLimits;
};

}  // namespace ovt
