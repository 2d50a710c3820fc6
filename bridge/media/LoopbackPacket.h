// The payload of the tunnel's "FWLP" (forward loopback) and "PLBK" (loopback notice) packets: two
// packed IPv4 socket addresses. Bytes beyond the twentieth are ignored.
//
//   0      4        6      8            12       14     16           20
//   | tag  | family | port | IPv4       | family | port | IPv4       |
//                   first address                    second address
//
// Ports and addresses are in network byte order; the family fields are ignored (taken as 2).
#pragma once

#include <cstddef>
#include <optional>

#include "bridge/media/PackedAddress.h"
#include "resip/rutil/Data.h"

namespace ovt
{

struct LoopbackPair
{
   PackedAddress first = 0;
   PackedAddress second = 0;
};

constexpr std::size_t LoopbackPacketSize = 20;

// Both addresses of the packet (tag included); nothing when it is too short to hold them.
std::optional<LoopbackPair> readLoopbackPair(const resip::Data& packet);

}  // namespace ovt
