// The header rewriting a SIP message gets on its way across the bridge, apart from anything that
// needs the bridge's call sessions or its SIP stack. Each step reads the message through a const view
// first, so headers it leaves alone go on exactly as they came.
//
// Phone -> tunnel: no Via is added; the bridge's Record-Route goes on top and the request is pointed
// at the PBX. Tunnel -> phone: a Via of the bridge carrying the tunnel's transaction id goes on top,
// and so does the Record-Route, so that the phone's route set reaches the bridge first.
// A Request-URI that is the bridge's own Record-Route value was strict-routed to the bridge (its
// entry carries no "lr"): from either side the LAST Route value is then the real target. Any other
// Request-URI naming the bridge stays from a phone (a number dialled at the bridge) and, from the
// tunnel, is replaced by the FIRST Route value.
#pragma once

#include "bridge/sip/BridgeIdentity.h"
#include "resip/sip/SipMessage.h"

namespace ovt
{

// Every Route value reads as a URI (RFC 3261 §25.1): one that does not could become the target, and
// no reader would take the Request-URI it makes.
bool routesRead(const resip::SipMessage& request);
// Max-Forwards is present and 0: the request has no hop left and must not be forwarded.
bool hopsExhausted(const resip::SipMessage& request);
// One hop less when Max-Forwards is present (and above 0); none is added when it is absent.
void takeOneHop(resip::SipMessage& request);

// ---- From a phone ----
// A Request-URI that is the bridge's own Record-Route value is replaced by the last Route value,
// which leaves the list; then a first Route value naming the bridge leaves it.
void unwindPhoneRoutes(resip::SipMessage& request, const BridgeIdentity& identity);
// The Request-URI to the PBX (unless it names it already), the bridge's Record-Route on top, From,
// To and a REFER's Refer-To naming the bridge pointed at the PBX. Vias, Contact and body stay.
void retargetToPbx(resip::SipMessage& request, const BridgeIdentity& identity);
// A first Record-Route value naming the bridge leaves; the Vias stay.
void dropOwnRecordRoute(resip::SipMessage& response, const BridgeIdentity& identity);
// A phone's response that carries no Via below the bridge's own: every request the bridge forwards
// from the tunnel keeps the tunnel side's Vias under the bridge's.
bool answersOwnRequest(const resip::SipMessage& response);

// ---- From the tunnel ----
// A Request-URI that is the bridge's own Record-Route value is replaced by the last Route value;
// then a first Route value naming the bridge leaves (with the header, when none is left); with
// values left and a Request-URI not naming the bridge, the library's strict-route handling runs.
void unwindTunnelRoutes(resip::SipMessage& request, const BridgeIdentity& identity);
// A new top Via whose branch carries the transaction id of the tunnel's top Via; a request without
// any Via (or whose top Via has no branch) gets the library's fresh one. Its sent-by is the bridge's
// address toward the phones, over UDP, once that is known: an answer made from the request before
// the stack sends it (the stack's own 408 or 503, a session's 491) then goes into the tunnel with a
// Via that reads. Without a known address the stack fills it in as it sends.
void pushBridgeVia(resip::SipMessage& request, const BridgeIdentity& identity);
// A Request-URI still naming the bridge is replaced by the first Route value, which leaves the list;
// then the request is forced to its final Request-URI.
void settleTunnelTarget(resip::SipMessage& request, const BridgeIdentity& identity);
// Above any Record-Route the request carries, whichever side it comes from.
void putRecordRouteOnTop(resip::SipMessage& request, const BridgeIdentity& identity);
// Removes the tunnel side's top Via; false (nothing removed) when there is none.
bool popTunnelVia(resip::SipMessage& response);

}  // namespace ovt
