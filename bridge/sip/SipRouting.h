// The SIP proxy logic of a bridge: the rules by which a message crosses between the phones' side (the
// local SIP stack) and the tunnel side. Requests from the phones are pointed at the PBX and come back
// through the bridge; requests from the tunnel get the bridge's Via so that the phone's answers match;
// each message that a call session follows passes its session first. The call sessions are kept here
// (Sessions); everything else (identity, sends, the stack) is asked of the SipRoutingHost.
//
// The operations live by direction: PhoneToTunnel.cpp and TunnelToPhone.cpp.
#pragma once

#include <memory>

#include "bridge/sip/Sessions.h"
#include "bridge/sip/SipRoutingHost.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/sip/SipMessage.h"

namespace ovt
{

class SipRouting
{
 public:
   // New call sessions reach the rest of the bridge through `callHost`, and media through `relay`.
   SipRouting(SipRoutingHost& host, CallHost& callHost, MediaRelay& relay) : host(host), calls(callHost, relay) {}
   SipRouting(const SipRouting&) = delete;
   SipRouting& operator=(const SipRouting&) = delete;

   // True: send the message into the tunnel; false: drop it (already answered or logged).
   bool handleLocalRequest(resip::SipMessage& request);
   bool handleLocalResponse(resip::SipMessage& response);
   // A message parsed from a "Sip0" packet; handed to the local SIP stack or destroyed.
   void routeTunnelMessage(std::unique_ptr<resip::SipMessage> message);
   // True: hand the message to the local SIP stack; false: drop it (logged).
   bool handleTunnelRequest(resip::SipMessage& request);
   bool handleTunnelResponse(resip::SipMessage& response);
   // A request from the tunnel without From, To, Call-ID or CSeq, with a Route that is no URI or a
   // CSeq of another method: logged (bounded), to be dropped.
   bool refusesTunnelRequest(const resip::SipMessage& request);

   Sessions& sessions() { return calls; }
   const Sessions& sessions() const { return calls; }

 private:
   // A request from the tunnel before and after its session: false when it is to be dropped.
   bool prepareTunnelRequest(resip::SipMessage& request);
   bool prepareTunnelResponse(resip::SipMessage& response);
   // The bridge answers a phone's request that it will not forward; an ACK is never answered.
   void refusePhoneRequest(const resip::SipMessage& request, int code, const resip::Data& reason,
                           const resip::Data& warning = resip::Data::Empty);

   SipRoutingHost& host;
   Sessions calls;
   // Tunnel messages dropped here, keyed by what is wrong with them, so that each kind is named once
   // before the counts: a missing dialog header, a Route that is no URI, a CSeq of another method, no
   // hops left, no Via.
   resip::LogThrottle droppedTunnelMessages;
};

}  // namespace ovt
