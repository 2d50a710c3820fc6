// The packed IPv4 socket address: the 64-bit name by which the bridge knows a media endpoint (keys of
// the media maps, destinations of "RTP0" blocks, the operands of "FWLP" and "PLBK").
//
//   byte  0    1    2    3    4    5    6    7        read as one little-endian 64-bit number
//       +----+----+----+----+----+----+----+----+
//       | 02   00 | port    | IPv4 address      |     port and address in network byte order
//       +----+----+----+----+----+----+----+----+
//
// 192.168.1.10:5004 is 02 00 13 8C C0 A8 01 0A: key text "a01a8c08c130002", address text
// "192.168.1.10:5004". Ports and addresses are handled as the wire holds them (network order in the
// `sin_port`/`s_addr` sense); the packing itself is done byte by byte, whatever the host's order.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "resip/rutil/Data.h"

namespace ovt
{

using PackedAddress = std::uint64_t;

// From a port and an IPv4 address as a sockaddr_in holds them (network order).
PackedAddress packAddress(std::uint16_t portNetworkOrder, std::uint32_t ipNetworkOrder);
// From eight wire bytes; the first two (the family) are taken as 2 whatever they hold.
PackedAddress packAddressFromWire(const std::uint8_t* eightBytes);

std::uint16_t packedPort(PackedAddress address);  // network order
std::uint32_t packedIp(PackedAddress address);    // network order
// Family 2, the packed port and address.
sockaddr_in toSockaddr(PackedAddress address);

// "192.168.1.10:5004".
resip::Data addressText(PackedAddress address);
resip::Data addressText(const sockaddr_in& address);
// "a01a8c08c130002": the 64-bit number in lower-case hexadecimal, no leading zeros.
resip::Data keyText(PackedAddress address);
// An IPv4 address alone (network order): dotted decimal, and the mapping tables' key text
// (its four bytes read as a little-endian number in hexadecimal: 192.168.1.10 is "a01a8c0").
resip::Data ipText(std::uint32_t ipNetworkOrder);
resip::Data ipKeyText(std::uint32_t ipNetworkOrder);

// The four bytes of an IPv4 address (network order) read as a little-endian 32-bit number: the
// order of the RTP sockets' mapping tables and the number their key text shows.
std::uint32_t ipKeyNumber(std::uint32_t ipNetworkOrder);

struct IpKeyLess
{
   bool operator()(std::uint32_t left, std::uint32_t right) const { return ipKeyNumber(left) < ipKeyNumber(right); }
};

}  // namespace ovt
