// The tunnel's connection points and its connection attempt. The bridge's settings become the list
// of points; every attempt resolves the current point, and when that fails, or when the point has
// kept failing for FailoverInterval seconds, the attempt walks on along the list (wrapping round)
// to the next point that resolves. The walk's choice lasts: later attempts start from it.
#include "tunnel/link/TunnelTcp.h"

#include <sstream>
#include <string>

#include "service/Logging.h"
#include "tunnel/dns/PointResolver.h"
#include "tunnel/framing/TunnelTime.h"

namespace ovt
{

void TunnelTcp::set_dest_fqdn(const resip::Data& fqdn)
{
   currentOperation = "TunnelTcp::set_dest_fqdn";
   connectionPoints.clear();
   connectionPoints.push_back(primaryConnectionPoint(fqdn, remoteAddress));
   // The bridge calls this once, before any attempt; a later call must not leave the index past
   // the new, shorter list.
   currentPoint = 0;
}

void TunnelTcp::set_secondary_cps(const std::vector<resip::Data>& points)
{
   currentOperation = "TunnelTcp::set_secondary_cps";
   appendSecondaryPoints(connectionPoints, points);
}

bool TunnelTcp::resolve()
{
   currentOperation = "TunnelTcp::resolve";
   if (connectionPoints.empty())
   {
      // No points handed over: the constructor's address is the only destination.
      return true;
   }
   const ConnectionPoint& point = connectionPoints[currentPoint];
   currentDestination = point.text.str();
   remoteAddress = point.address;
   if (point.numeric)
   {
      return true;
   }
   return resolveNamePoint(point.text, remoteAddress);
}

bool TunnelTcp::connect()
{
   currentOperation = "TunnelTcp::connect";
   // Without a socket (init failed and said why) there is nothing to connect.
   if (!isTcpSocketOpen())
   {
      return false;
   }
   const bool resolved = resolve();
   const std::uint64_t nowSeconds = TunnelTime::wholeSeconds();
   // Unsigned on purpose: a negative interval never lets a point fail over by time.
   const bool due = !connectionPoints.empty() &&
                    failoverDue(connectionPoints[currentPoint], nowSeconds,
                                static_cast<std::uint32_t>(settings.FailoverInterval));
   if (resolved && !due)
   {
      return startTcpConnect();
   }
   if (connectionPoints.size() < 2)
   {
      if (!resolved)
      {
         OVT_LOG(LogLevel::Err, "Failed to resolve connection FQDN " << currentDestination);
         return false;
      }
      // A single point has nowhere to fail over to.
      return startTcpConnect();
   }
   return failOver(resolved) && startTcpConnect();
}

bool TunnelTcp::failOver(bool startResolved)
{
   if (startResolved)
   {
      OVT_LOG(LogLevel::Err, "Failover timeout has been reached");
   }
   else
   {
      OVT_LOG(LogLevel::Err, "Failed to resolve connection FQDN " << currentDestination);
   }
   const std::uint32_t start = currentPoint;
   const std::uint32_t count = static_cast<std::uint32_t>(connectionPoints.size());
   // Resolving the other points overwrites these; a wrap-around goes on with the start's own.
   const resip::Tuple startAddress = remoteAddress;
   const std::string startDestination = currentDestination;
   for (std::uint32_t step = 1; step < count; ++step)
   {
      currentPoint = (start + step) % count;
      if (resolve())
      {
         ConnectionPoint& chosen = connectionPoints[currentPoint];
         chosen.firstFailure = 0;
         chosen.attempts = 0;
         return true;
      }
   }
   currentPoint = start;
   if (startResolved)
   {
      remoteAddress = startAddress;
      currentDestination = startDestination;
      return true;
   }
   OVT_LOG(LogLevel::Err, "Can not resolve any of specified connection FQDNs");
   return false;
}

bool TunnelTcp::startTcpConnect()
{
   OVT_LOG(LogLevel::Notice, "Making TCP connection to " << remoteAddress);
   if (!connectionPoints.empty())
   {
      connectionPoints[currentPoint].lastAttempt = TunnelTime::wholeSeconds();
   }
   if (connection.connect(remoteAddress))
   {
      tunnelState = TunnelState::Connecting;
      return true;
   }
   countFailureOnCurrentPoint();
   std::ostringstream context;
   context << "while connecting to " << remoteAddress;
   const std::string errorText = connection.getErrorText();
   handleFailure(context.str().c_str(), errorText.c_str());
   return false;
}

void TunnelTcp::countFailureOnCurrentPoint()
{
   if (!connectionPoints.empty())
   {
      recordFailure(connectionPoints[currentPoint], TunnelTime::wholeSeconds());
   }
}

}  // namespace ovt
