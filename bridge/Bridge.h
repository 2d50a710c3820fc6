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
//   media/                     the media maps, "RTP0" relay both ways, the RTP thread
//
// Locking: `mutex` is recursive. The run-loop thread holds it for the whole of buildFdSet and process;
// the RTP thread takes it to collect its sockets and to read them; every call into `tunnel` is made
// under it. It guards the RTP sockets with their mapping tables, the media maps, the address fields of
// the media connections, `rtpOut`, and (since a lost tunnel ends every call from whichever thread met
// the failure) `sessions` and `tunnelConnected`. It is never held while waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeConfig.h"
#include "bridge/InputLogLimits.h"
#include "bridge/media/PackedAddress.h"
#include "bridge/media/RtpSocket.h"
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
   // A request from the tunnel without From, To, Call-ID or CSeq: logged (bounded), to be dropped.
   bool refusesTunnelRequest(const resip::SipMessage& request);
   bool handleTunnelRequest(resip::SipMessage& request);
   bool handleTunnelResponse(resip::SipMessage& response);
   // False (logged) while the tunnel is not connected; nothing is sent then.
   bool sendToTunnel(const resip::SipMessage& message);
   // The local SIP stack sends its own copy; the caller keeps the message.
   void sendToLocal(const resip::SipMessage& message);
   // The message's session; a new one for an INVITE or UPDATE request without one; else empty.
   std::shared_ptr<CallSession> findSession(const resip::SipMessage& message);
   void removeSession(const CallSession& session);

   // ---- Media maps and RTP relay (media/) ----
   void registerLocalMedia(const std::shared_ptr<RtpMediumConnection>& connection, const CallSession& session);
   void registerRemoteMedia(const std::shared_ptr<RtpMediumConnection>& connection, const CallSession& session,
                            const resip::Data& phoneAddress);
   void findLoopback(RtpMediumConnection& connection);
   // Address and port in network order; an address of 0 keeps the connection's current one.
   void resetMapping(const std::shared_ptr<RtpMediumConnection>& connection, std::uint32_t ip, std::uint16_t port);
   void unregisterMedia(const std::shared_ptr<RtpMediumConnection>& connection);
   // Null only when the bridge has no RTP socket at all.
   RtpSocket* pickRtpSocket(std::uint32_t ip);
   // An "RTP0" packet from the tunnel, tag included: each block's datagram goes to its phone.
   void sendRtpToLocal(const resip::Data& packet);
   // Hands the pending "RTP0" packet to the tunnel when it holds a block.
   void flushRtp();
   // The RTP thread's body; returns once `stop` is set, at once when there is no flag to watch.
   void rtpLoop(const std::atomic<bool>* stop);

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
   // Never resized once start has bound them: media connections point at their elements.
   std::vector<RtpSocket> rtpSockets;
   // The phones' media addresses; weak, the call sessions and the socket tables own the connections.
   std::map<PackedAddress, std::weak_ptr<RtpMediumConnection>> localMedia;
   // Forward loopbacks: tunnel-side media address -> the local phone address paired with it.
   std::map<PackedAddress, PackedAddress> loopbacks;
   std::thread rtpThread;
   std::recursive_mutex mutex;
   // Moves on whenever an RTP socket's mapping table changes, so the RTP thread rebuilds the set of
   // sockets it waits on only then.
   std::atomic<std::uint32_t> rtpMappingsChanged{0};
   // The outgoing "RTP0" packet being filled: the tag, then the blocks since the last flush.
   resip::Data rtpOut;
   InputLogLimits inputLogLimits;

 private:
   // Steps of start.
   void createSipStack();
   bool bindRtpSockets();
   void createTunnel();
   void releaseSipStack();
   // One message the stack has for the bridge; under the pass's own guard.
   void handleStackMessage();
};

}  // namespace ovt
