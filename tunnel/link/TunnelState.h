// The states of a tunnel and of its UDP side channel. Both are compared by their numbers ("at most
// Ready", "above Bound").
#pragma once

#include <cstdint>

namespace ovt
{

enum class TunnelState : std::int32_t
{
   Down = 0,        // no usable socket, or the link has failed
   Ready = 1,       // socket created and bound; no connect under way
   Connecting = 2,  // non-blocking connect started
   Connected = 3    // connect accepted; the first packet follows at once
};

enum class UdpChannelState : std::int32_t
{
   Closed = 0,
   Bound = 1,
   Targeted = 2,
   AuthSent = 3,
   Acknowledged = 4
};

}  // namespace ovt
