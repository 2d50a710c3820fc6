// Header rewriting of SIP messages crossing the bridge; see RouteRewrite.h.
#include "bridge/sip/RouteRewrite.h"

#include "resip/rutil/BaseException.h"
#include "resip/sip/Helper.h"

namespace ovt
{

namespace
{

// A Route list the rewriting emptied goes as a whole, so the message reads as having no Route.
void removeEmptyRoutes(resip::SipMessage& request)
{
   const resip::SipMessage& view = request;
   if (view.exists(resip::h_Routes) && view.empty(resip::h_Routes))
   {
      request.remove(resip::h_Routes);
   }
}

// RFC 3261 16.4: a Request-URI that is the bridge's own Record-Route value came from a strict
// router, and the last Route value holds the real target. Any other Request-URI naming the bridge
// (a number dialled at the bridge, say) is the phone's or the PBX's own target and stays.
void takeTargetFromStrictRoute(resip::SipMessage& request, const BridgeIdentity& identity)
{
   const resip::SipMessage& view = request;
   if (view.empty(resip::h_Routes) || !identity.isOwnRecordRoute(view.header(resip::h_RequestLine).uri()))
   {
      return;
   }
   auto& routes = request.header(resip::h_Routes);
   request.header(resip::h_RequestLine).uri() = routes.back().uri();
   routes.pop_back();
}

bool firstRouteNamesBridge(const resip::SipMessage& request, const BridgeIdentity& identity)
{
   const auto& routes = request.header(resip::h_Routes);
   return !routes.empty() && identity.namesBridge(routes.front().uri());
}

// From, To or Refer-To: pointed at the PBX when its URI names the bridge; otherwise left untouched.
template <class Header>
void pointAtPbxWhenBridge(resip::SipMessage& message, const Header& header, const BridgeIdentity& identity)
{
   const resip::SipMessage& view = message;
   if (view.exists(header) && identity.namesBridge(view.header(header).uri()))
   {
      identity.pointAtPbx(message.header(header).uri());
   }
}

}  // namespace

bool routesRead(const resip::SipMessage& request)
{
   try
   {
      request.header(resip::h_Routes);
      return true;
   }
   catch (const resip::BaseException&)
   {
      return false;
   }
}

bool hopsExhausted(const resip::SipMessage& request)
{
   return request.exists(resip::h_MaxForwards) && request.header(resip::h_MaxForwards).value() == 0;
}

void takeOneHop(resip::SipMessage& request)
{
   if (!request.exists(resip::h_MaxForwards) || hopsExhausted(request))
   {
      return;
   }
   --request.header(resip::h_MaxForwards).value();
}

void unwindPhoneRoutes(resip::SipMessage& request, const BridgeIdentity& identity)
{
   const resip::SipMessage& view = request;
   if (!view.exists(resip::h_Routes))
   {
      return;
   }
   takeTargetFromStrictRoute(request, identity);
   if (firstRouteNamesBridge(view, identity))
   {
      request.header(resip::h_Routes).pop_front();
   }
   removeEmptyRoutes(request);
}

void retargetToPbx(resip::SipMessage& request, const BridgeIdentity& identity)
{
   const resip::SipMessage& view = request;
   if (!identity.namesPbx(view.header(resip::h_RequestLine).uri()))
   {
      identity.pointAtPbx(request.header(resip::h_RequestLine).uri());
   }
   putRecordRouteOnTop(request, identity);
   pointAtPbxWhenBridge(request, resip::h_From, identity);
   pointAtPbxWhenBridge(request, resip::h_To, identity);
   if (view.header(resip::h_RequestLine).method() == resip::REFER)
   {
      pointAtPbxWhenBridge(request, resip::h_ReferTo, identity);
   }
}

void dropOwnRecordRoute(resip::SipMessage& response, const BridgeIdentity& identity)
{
   const resip::SipMessage& view = response;
   const auto& recordRoutes = view.header(resip::h_RecordRoutes);
   if (!recordRoutes.empty() && identity.namesBridge(recordRoutes.front().uri()))
   {
      response.header(resip::h_RecordRoutes).pop_front();
   }
}

bool answersOwnRequest(const resip::SipMessage& response) { return response.header(resip::h_Vias).size() <= 1; }

void unwindTunnelRoutes(resip::SipMessage& request, const BridgeIdentity& identity)
{
   const resip::SipMessage& view = request;
   if (view.empty(resip::h_Routes))
   {
      return;
   }
   takeTargetFromStrictRoute(request, identity);
   if (firstRouteNamesBridge(view, identity))
   {
      request.header(resip::h_Routes).pop_front();
   }
   if (view.empty(resip::h_Routes))
   {
      removeEmptyRoutes(request);
      return;
   }
   // Still aimed at the bridge, the request takes its target from the first Route later on; the
   // library's strict routing would only push the bridge's own URI back into the Route list.
   if (!identity.namesBridge(view.header(resip::h_RequestLine).uri()))
   {
      resip::Helper::processStrictRoute(request);
   }
}

void pushBridgeVia(resip::SipMessage& request, const BridgeIdentity& identity)
{
   const resip::SipMessage& view = request;
   resip::Via via;
   if (!identity.boundIp.empty() && identity.boundIp != "0.0.0.0")
   {
      via.transport() = "UDP";
      via.sentHost() = identity.boundIp;
      via.sentPort() = identity.boundPort;
   }
   // Without a branch to carry over, the library's fresh one stands.
   if (!view.empty(resip::h_Vias) && view.header(resip::h_Vias).front().exists(resip::p_branch))
   {
      resip::BranchParameter& branch = via.param(resip::p_branch);
      branch.reset(view.header(resip::h_Vias).front().param(resip::p_branch).getTransactionId());
      branch.incrementTransportSequence();
   }
   request.header(resip::h_Vias).push_front(via);
}

void settleTunnelTarget(resip::SipMessage& request, const BridgeIdentity& identity)
{
   const resip::SipMessage& view = request;
   if (!view.empty(resip::h_Routes) && identity.namesBridge(view.header(resip::h_RequestLine).uri()))
   {
      auto& routes = request.header(resip::h_Routes);
      request.header(resip::h_RequestLine).uri() = routes.front().uri();
      routes.pop_front();
      removeEmptyRoutes(request);
   }
   request.setForceTarget(view.header(resip::h_RequestLine).uri());
}

void putRecordRouteOnTop(resip::SipMessage& request, const BridgeIdentity& identity)
{
   request.header(resip::h_RecordRoutes).push_front(identity.recordRoute());
}

bool popTunnelVia(resip::SipMessage& response)
{
   const resip::SipMessage& view = response;
   if (view.empty(resip::h_Vias))
   {
      return false;
   }
   response.header(resip::h_Vias).pop_front();
   return true;
}

}  // namespace ovt
