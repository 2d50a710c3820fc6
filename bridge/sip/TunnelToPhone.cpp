// SIP from the tunnel, parsed from a "Sip0" packet: a request gets the bridge's Via (carrying the
// tunnel's transaction id, so the dialog's call session sees one transaction on both sides), is
// forced to its final Request-URI, passes the call session, gets the bridge's Record-Route on
// top and goes to the phone in a new client transaction; a response loses the tunnel side's Via
// and goes through the server transaction of the phone's request that its next Via names.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bridge/call/CallSession.h"
#include "bridge/sip/BridgeIdentity.h"
#include "bridge/sip/RouteRewrite.h"
#include "bridge/sip/SessionHandOff.h"
#include "bridge/sip/SipRouting.h"
#include "resip/sip/SipMessage.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{

// The headers without which a request belongs to no dialog or transaction (RFC 3261 8.1.1).
const char* const DialogHeaderNames[] = {"From", "To", "Call-ID", "CSeq"};

// The kinds of dropped tunnel message each named once before the counts: a missing dialog header
// by its index in DialogHeaderNames, and these.
enum DroppedKind : std::uint64_t
{
   UnreadableRoute = 16,
   ForeignCSeqMethod,
   NoHopsLeft,
   ResponseWithoutVia
};

// RFC 3261 §8.1.1.5: the CSeq names the request's own method. One that names another would make
// the answers to it look like another transaction's (a BYE's answer ends the dialog).
bool cseqNamesItsMethod(const resip::SipMessage& request)
{
   const resip::CSeqCategory& cseq = request.header(resip::h_CSeq);
   const resip::RequestLine& line = request.header(resip::h_RequestLine);
   return cseq.method() == line.method() && (line.method() != resip::UNKNOWN || cseq.methodName() == line.methodName());
}

// "Tunnel SIP request <brief> <flaw>" (or response): the first of each kind, then a count.
void warnDropped(resip::LogThrottle& throttle, std::uint64_t kind, const resip::SipMessage& message,
                 const std::string& flaw)
{
   if (const resip::LogThrottle::Admission admission = throttle.admit(kind))
   {
      OVT_LOG(LogLevel::Warning, "Tunnel SIP " << (message.isRequest() ? "request " : "response ") << message.brief()
                                               << " " << flaw << admission);
   }
}

// The index in DialogHeaderNames of the first one the request lacks, or -1.
int missingDialogHeader(const resip::SipMessage& request)
{
   const bool present[] = {request.exists(resip::h_From), request.exists(resip::h_To),
                           request.exists(resip::h_CallId), request.exists(resip::h_CSeq)};
   for (int index = 0; index < 4; ++index)
   {
      if (!present[index])
      {
         return index;
      }
   }
   return -1;
}

}  // namespace

// False: the request is to be dropped (logged here or by its call session).
bool SipRouting::prepareTunnelRequest(resip::SipMessage& request)
{
   if (refusesTunnelRequest(request))
   {
      return false;
   }
   // Max-Forwards is unsigned: taking a hop from 0 would wrap it around instead of ending a loop.
   if (hopsExhausted(request))
   {
      warnDropped(droppedTunnelMessages, NoHopsLeft, request, "has no hops left, dropped");
      return false;
   }
   const BridgeIdentity identity = host.identity();
   takeOneHop(request);
   unwindTunnelRoutes(request, identity);
   pushBridgeVia(request, identity);
   if (!handleTunnelRequest(request))
   {
      return false;
   }
   putRecordRouteOnTop(request, identity);
   return true;
}

bool SipRouting::prepareTunnelResponse(resip::SipMessage& response)
{
   if (!popTunnelVia(response))
   {
      warnDropped(droppedTunnelMessages, ResponseWithoutVia, response, "has no Via, dropped");
      return false;
   }
   return handleTunnelResponse(response);
}

void SipRouting::routeTunnelMessage(std::unique_ptr<resip::SipMessage> message)
{
   const bool forward = message->isRequest() ? prepareTunnelRequest(*message) : prepareTunnelResponse(*message);
   if (forward)
   {
      host.handToLocalStack(std::move(message));
   }
}

bool SipRouting::refusesTunnelRequest(const resip::SipMessage& request)
{
   const int missing = missingDialogHeader(request);
   if (missing >= 0)
   {
      warnDropped(droppedTunnelMessages, static_cast<std::uint64_t>(missing), request,
                  std::string("has no ") + DialogHeaderNames[missing] + ", dropped");
      return true;
   }
   if (!routesRead(request))
   {
      warnDropped(droppedTunnelMessages, UnreadableRoute, request, "has a Route that is no URI, dropped");
      return true;
   }
   if (!cseqNamesItsMethod(request))
   {
      warnDropped(droppedTunnelMessages, ForeignCSeqMethod, request, "has a CSeq of another method, dropped");
      return true;
   }
   return false;
}

bool SipRouting::handleTunnelRequest(resip::SipMessage& request)
{
   // The target is forced only once the Request-URI is final: forced any earlier, a Request-URI
   // replaced by the first Route would leave the request aimed at the bridge itself.
   settleTunnelTarget(request, host.identity());
   if (!requestPassesSession(request.method()))
   {
      // The session does not follow it, but a BYE it may have to build must count above its CSeq.
      if (const std::shared_ptr<CallSession> session = calls.findSession(request))
      {
         session->noteRemoteCSeq(std::as_const(request).header(resip::h_CSeq).sequence());
      }
      return true;
   }
   // A refusal is the session's to log.
   return sessionLetsThrough(calls, request, &CallSession::onRemoteRequest);
}

bool SipRouting::handleTunnelResponse(resip::SipMessage& response)
{
   if (!responsePassesSession(response.method()) ||
       sessionLetsThrough(calls, response, &CallSession::onRemoteResponse))
   {
      return true;
   }
   OVT_LOG(LogLevel::Notice, "Tunnel SIP response " << response.brief() << " is not being sent to Tunnel");
   return false;
}

}  // namespace ovt
