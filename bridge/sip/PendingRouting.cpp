// Placeholder definitions until the SIP routing and the tunnel packet dispatch land.
#include "bridge/Bridge.h"
#include "bridge/call/CallSession.h"
#include "resip/NameAddr.h"
#include "resip/SipMessage.h"

namespace ovt
{
// Every URI compares false, so no URI counts as naming the bridge or the PBX, and recordRouteEntry
// returns a default NameAddr.
bool Bridge::isUs(const resip::Uri&) const { return false; }
bool Bridge::isPbx(const resip::Uri&) const { return false; }
resip::NameAddr Bridge::recordRouteEntry() const { return resip::NameAddr(); }
// Each handler and sendToTunnel reports false, findSession finds no session, and the sending and
// removal calls change nothing.
bool Bridge::handleLocalRequest(resip::SipMessage&) { return false; }
bool Bridge::handleLocalResponse(resip::SipMessage&) { return false; }
void Bridge::routeTunnelMessage(std::unique_ptr<resip::SipMessage>) {}
bool Bridge::handleTunnelRequest(resip::SipMessage&) { return false; }
bool Bridge::handleTunnelResponse(resip::SipMessage&) { return false; }
bool Bridge::sendToTunnel(const resip::SipMessage&) { return false; }
void Bridge::sendToLocal(const resip::SipMessage&) {}
std::shared_ptr<CallSession> Bridge::findSession(const resip::SipMessage&) { return nullptr; }
void Bridge::removeSession(const CallSession&) {}
// The tunnel callbacks only set and clear tunnelConnected; a tunnel packet is left as it came.
void Bridge::onTunnelConnected() { tunnelConnected = true; }
void Bridge::onTunnelDisconnected() { tunnelConnected = false; }
void Bridge::onTunnelPacket(resip::Data&) {}
}  // namespace ovt
