// The machine's identity as the tunnel reports it: the hardware address of the machine's first
// usable adapter, and `macHash`, the SIP library's hash of that text with bit 31 set. A machine
// keeps its value across restarts as long as its first candidate adapter stays the same.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>

#include "resip/rutil/Data.h"
#include "resip/sip/Tuple.h"

namespace ovt
{

// The hardware address as upper-case hex byte pairs joined by ":" (17 characters for 6 bytes), or
// empty. Without an address: the first adapter that is enabled for IPv4, has an interface index
// and is up decides, and only when it is Ethernet. With an address: the first such adapter that
// holds that IPv4 address, whatever its type.
resip::Data getMacAddress(std::optional<in_addr> address = std::nullopt);

struct MachineIdentity
{
   resip::Data text;      // the hardware address, or the local IP text when there is none
   std::uint32_t macHash; // always has bit 31 set
};

// The identity for a tunnel bound to localAddress (the search without an address when it is
// 0.0.0.0). An empty or all-zero hardware address falls back to the local address's IP text.
MachineIdentity machineIdentity(const resip::Tuple& localAddress);

}  // namespace ovt
