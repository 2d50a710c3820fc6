/*
 * Resolves a tunnel's name point to one TCP address through the process-wide resolver. An SRV
 * look-up is tried first, and its first address wins, port included. Only when the SRV query
 * itself fails and the point has a configured port does an A look-up of the bare name run, with
 * its first address paired with that port.
 */
#include "tunnel/dns/PointResolver.h"

#include <arpa/inet.h>

#include <vector>

#include "resip/dns/DnsStub.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{
const resip::Data SrvPrefix("_zuvazuvuvoze._daz.");

// Returns a value only so the call can initialize a function-local static, which makes it run
// once, before the stub is built.
bool setDnsTimeouts()
{
   resip::DnsStub::setDnsTimeoutAndTries(3, 2);
   return true;
}
}  // namespace

Dns& tunnelDns()
{
   // Function-local statics: created once, safely against concurrent first calls, in this order,
   // and destroyed in the reverse one.
   static const bool timeoutsSet = setDnsTimeouts();
   static resip::DnsStub stub;
   static Dns dns(stub);
   (void)timeoutsSet;
   return dns;
}

bool resolveNamePoint(const resip::Data& destination, resip::Tuple& remoteAddress)
{
   OVT_LOG(LogLevel::Notice, "Trying to resolve tunnel connection to destination's FQDN " << destination);
   return resolveNamePoint(tunnelDns(), destination, remoteAddress);
}

bool resolveNamePoint(Dns& dns, const resip::Data& destination, resip::Tuple& remoteAddress)
{
   std::vector<sockaddr_in> srvAddresses;
   if (dns.resolveSrv(SrvPrefix + destination, srvAddresses))
   {
      // A successful SRV query with no address ends here; the A fall-back is not tried.
      if (srvAddresses.empty())
      {
         OVT_LOG(LogLevel::Crit, "DNS SRV resolution for tunnel connection to " << destination
                                                                                << " has returned empty list of IPs!");
         return false;
      }
      const sockaddr_in& first = srvAddresses.front();
      // sin_port is in network byte order, so ntohs restores the host-order port.
      remoteAddress = resip::Tuple(first.sin_addr, ntohs(first.sin_port), resip::TCP);
      return true;
   }

   OVT_LOG(LogLevel::Err, "Failed to resolved DNS SRV record for tunnel connection to " << destination);
   const int configuredPort = remoteAddress.getPort();
   // Without a configured port, an A answer has no port to go with, so the resolution fails.
   if (configuredPort == 0)
   {
      return false;
   }
   OVT_LOG(LogLevel::Notice, "Trying to resolve IP for host name " << destination);
   std::vector<in_addr> hostAddresses;
   if (!dns.resolveHost(destination, hostAddresses))
   {
      OVT_LOG(LogLevel::Err, "Failed to resolve host name " << destination);
      return false;
   }
   if (hostAddresses.empty())
   {
      OVT_LOG(LogLevel::Crit, "DNS host resolution for target " << destination << " has returned empty list of IPs!");
      return false;
   }
   // Only the first address is used; the rest of the answer is dropped.
   remoteAddress = resip::Tuple(hostAddresses.front(), configuredPort, resip::TCP);
   return true;
}

}  // namespace ovt
