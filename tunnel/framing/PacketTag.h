// The four-byte ASCII tag that opens every tunnel packet ("Sip0", "RTP0", "APDU", ...).
#pragma once

#include <cstddef>
#include <cstring>

#include "resip/rutil/Data.h"

namespace ovt
{

const std::size_t PacketTagSize = 4;

// True when the bytes begin with `tag` (four characters); shorter input never does.
inline bool hasTag(const char* bytes, std::size_t length, const char* tag)
{
   return length >= PacketTagSize && std::memcmp(bytes, tag, PacketTagSize) == 0;
}

inline bool hasTag(const resip::Data& packet, const char* tag) { return hasTag(packet.data(), packet.size(), tag); }

}  // namespace ovt
