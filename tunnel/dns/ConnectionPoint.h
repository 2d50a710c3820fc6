// A destination of the tunnel: a fixed IPv4 address with its port (a numeric point), or a host name
// that is resolved through DNS on every connection attempt (a name point, with an optional
// configured port). A tunnel keeps its points in a list, the primary first, and fails over along it.
#pragma once

#include <cstdint>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/sip/Tuple.h"

namespace ovt
{

struct ConnectionPoint
{
   // From a text "host" or "host:port": a name point whose text is the host. A port that is not a
   // number reads as 0; any number is taken modulo 65536.
   static ConnectionPoint fromText(const resip::Data& text, std::int32_t priority);
   // A numeric point; its text is "ip:port".
   static ConnectionPoint fromAddress(const resip::Tuple& address, std::int32_t priority);

   resip::Data text;
   std::int32_t priority = 0;  // 1 for the primary, 1000 x (i + 1) for the i-th additional point
   resip::Tuple address;       // name point: 0.0.0.0 with the configured port (0 when none)
   std::uint64_t firstFailure = 0;  // whole seconds; 0: no failure since the walk last chose it
   std::uint64_t lastAttempt = 0;   // whole seconds
   std::uint32_t attempts = 0;
   bool numeric = false;
};

// The primary point: from remoteAddress when fqdn is empty, else the name with remoteAddress's port.
ConnectionPoint primaryConnectionPoint(const resip::Data& fqdn, const resip::Tuple& remoteAddress);

// Appends one point per text ("host" or "host:port"; an IPv4 host with a port makes a numeric
// point), with priorities 1000, 2000, ... in order.
void appendSecondaryPoints(std::vector<ConnectionPoint>& points, const std::vector<resip::Data>& texts);

// Counts a failure on the point, remembering when the first one came.
void recordFailure(ConnectionPoint& point, std::uint64_t nowSeconds);

// True once the point has failed and at least failoverInterval seconds have passed since its
// first failure. Unsigned on purpose: a clock set back below the first failure also makes it due.
bool failoverDue(const ConnectionPoint& point, std::uint64_t nowSeconds, std::uint32_t failoverInterval);

}  // namespace ovt
