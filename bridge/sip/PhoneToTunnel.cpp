// SIP from the phones, taken from the local SIP stack one message per pass: rewritten to reach the
// PBX through the tunnel and to come back through the bridge, then checked by the dialog's call
// session. A true result sends the message into the tunnel; false drops it, already answered or
// logged. The bridge answers a phone itself only when no PBX is configured (503), the request has
// no hop left (483), a Route that is no URI (400) or an offer that cannot be read (488); an ACK is
// dropped then, never answered.
#include <memory>

#include "bridge/call/CallSession.h"
#include "bridge/sip/BridgeIdentity.h"
#include "bridge/sip/RouteRewrite.h"
#include "bridge/sip/SessionHandOff.h"
#include "bridge/sip/SipRouting.h"
#include "resip/rutil/BaseException.h"
#include "resip/sip/Helper.h"
#include "resip/sip/SipMessage.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{

void logNotSent(const char* what, const resip::SipMessage& message)
{
   OVT_LOG(LogLevel::Notice, "Local SIP " << what << " " << message.brief() << " is not being sent to Tunnel");
}

// An offer (or an INVITE's body) that cannot be read: no session may be made or changed for it.
bool hasUnreadableOffer(const resip::SipMessage& request)
{
   if (!opensSession(request.method()))
   {
      return false;
   }
   try
   {
      request.getContents();
      return false;
   }
   catch (const resip::BaseException& failure)
   {
      OVT_LOG(LogLevel::Warning, "Local SIP request " << request.brief() << " has a body that cannot be read: "
                                                      << failure.getMessage());
      return true;
   }
}

}  // namespace

void SipRouting::refusePhoneRequest(const resip::SipMessage& request, int code, const resip::Data& reason,
                                    const resip::Data& warning)
{
   if (request.method() == resip::ACK)
   {
      logNotSent("request", request);
      return;
   }
   const std::unique_ptr<resip::SipMessage> response(
      resip::Helper::makeResponse(request, code, reason, host.localHostname(), warning));
   host.sendToLocal(*response);
}

bool SipRouting::handleLocalRequest(resip::SipMessage& request)
{
   // Max-Forwards is unsigned: taking a hop from 0 would wrap it around instead of ending a loop.
   if (hopsExhausted(request))
   {
      refusePhoneRequest(request, 483, "Too Many Hops");
      return false;
   }
   if (!routesRead(request))
   {
      refusePhoneRequest(request, 400, "Bad Route");
      return false;
   }
   const BridgeIdentity identity = host.identity();
   unwindPhoneRoutes(request, identity);
   if (!identity.pbxSet)
   {
      refusePhoneRequest(request, 503, "Service Unavailable", "SIP PBX address is not configured here");
      return false;
   }
   if (hasUnreadableOffer(request))
   {
      refusePhoneRequest(request, 488, "Not Acceptable Here");
      return false;
   }
   retargetToPbx(request, identity);
   takeOneHop(request);
   if (!requestPassesSession(request.method()) || sessionLetsThrough(calls, request, &CallSession::onLocalRequest))
   {
      return true;
   }
   logNotSent("request", request);
   return false;
}

bool SipRouting::handleLocalResponse(resip::SipMessage& response)
{
   // RFC 3261 §16.7 step 3: with the bridge's Via alone on it, the response answers a request that the
   // bridge made itself (the BYE or CANCEL that ends a call after a lost tunnel); it ends here.
   if (answersOwnRequest(response))
   {
      logNotSent("response", response);
      return false;
   }
   dropOwnRecordRoute(response, host.identity());
   if (!responsePassesSession(response.method()) ||
       sessionLetsThrough(calls, response, &CallSession::onLocalResponse))
   {
      return true;
   }
   logNotSent("response", response);
   return false;
}

}  // namespace ovt
