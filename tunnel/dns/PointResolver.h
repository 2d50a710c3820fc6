// Resolution of a tunnel's name point: an SRV look-up of "_zuvazuvuvoze._daz." + the host name
// first (its record's port wins), and an A look-up of the name itself as fall-back, but only when a
// port is configured for the point. The process's one resolver is created on the first call.
#pragma once

#include "resip/rutil/Data.h"
#include "resip/sip/Tuple.h"
#include "tunnel/dns/Dns.h"

namespace ovt
{

// The process's resolver, with its own DNS stub; created on first use (after the library's DNS
// time-out is set to 3 s and 2 tries, which also applies to every stub built later) and destroyed
// at exit, the resolver before its stub.
Dns& tunnelDns();

// Logs the attempt and resolves through tunnelDns(). remoteAddress holds the point's address on
// entry (0.0.0.0 and the configured port, 0 when none) and the address to connect to (TCP) after a
// true result; after false it is unchanged.
bool resolveNamePoint(const resip::Data& destination, resip::Tuple& remoteAddress);

// The look-ups and their log lines, on a given resolver.
bool resolveNamePoint(Dns& dns, const resip::Data& destination, resip::Tuple& remoteAddress);

}  // namespace ovt
