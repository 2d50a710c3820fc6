// The packed IPv4 socket address and its two text forms. Ports and addresses arrive as their
// in-memory network-order values; their bytes are copied out as they lie and put together with
// shifts, so the 64-bit number is the same on every host.
#include "bridge/media/PackedAddress.h"

#include <cstring>
#include <sstream>

#include "resip/rutil/DnsUtil.h"

namespace ovt
{
namespace
{
constexpr std::uint16_t FamilyInet = 2;

// Reads the bytes from last to first, shifting each in, so `bytes[0]` becomes the lowest byte: 02
// 00 13 8C C0 A8 01 0A gives 0x0A01A8C08C130002.
std::uint64_t littleEndian(const std::uint8_t* bytes, int count)
{
   std::uint64_t value = 0;
   for (int index = count - 1; index >= 0; --index)
   {
      value = (value << 8) | bytes[index];
   }
   return value;
}

// The inverse of `littleEndian`: byte `index` takes bits 8*index up to 8*index+7, so unpacking
// gives back the bytes exactly as they were packed.
void toLittleEndian(std::uint64_t value, std::uint8_t* bytes, int count)
{
   for (int index = 0; index < count; ++index)
   {
      bytes[index] = static_cast<std::uint8_t>(value >> (8 * index));
   }
}

resip::Data lowerHex(std::uint64_t value)
{
   std::ostringstream text;
   text << std::hex << value;
   return resip::Data(text.str());
}
}  // namespace

PackedAddress packAddress(std::uint16_t portNetworkOrder, std::uint32_t ipNetworkOrder)
{
   // The aggregate initialiser zeroes bytes 1 to 7; the copies keep the port and address in their
   // in-memory network order.
   std::uint8_t bytes[8] = {static_cast<std::uint8_t>(FamilyInet), 0};
   std::memcpy(bytes + 2, &portNetworkOrder, 2);
   std::memcpy(bytes + 4, &ipNetworkOrder, 4);
   return littleEndian(bytes, 8);
}

PackedAddress packAddressFromWire(const std::uint8_t* eightBytes)
{
   std::uint8_t bytes[8];
   std::memcpy(bytes, eightBytes, 8);
   // Whatever family the wire holds is replaced, so equal ports and addresses always give equal
   // keys.
   bytes[0] = static_cast<std::uint8_t>(FamilyInet);
   bytes[1] = 0;
   return littleEndian(bytes, 8);
}

std::uint16_t packedPort(PackedAddress address)
{
   std::uint8_t bytes[8];
   toLittleEndian(address, bytes, 8);
   std::uint16_t port = 0;
   // Copied back as it lies, the port comes out in the network order it was packed in.
   std::memcpy(&port, bytes + 2, 2);
   return port;
}

std::uint32_t packedIp(PackedAddress address)
{
   std::uint8_t bytes[8];
   toLittleEndian(address, bytes, 8);
   std::uint32_t ip = 0;
   std::memcpy(&ip, bytes + 4, 4);
   return ip;
}

sockaddr_in toSockaddr(PackedAddress address)
{
   sockaddr_in socketAddress{};
   socketAddress.sin_family = AF_INET;
   socketAddress.sin_port = packedPort(address);
   socketAddress.sin_addr.s_addr = packedIp(address);
   return socketAddress;
}

resip::Data addressText(PackedAddress address) { return addressText(toSockaddr(address)); }

resip::Data addressText(const sockaddr_in& address)
{
   // `ntohs` is applied only for the decimal port in the text; the packed value itself stays in
   // network order.
   return resip::DnsUtil::inet_ntop(address.sin_addr) + ":" + resip::Data(static_cast<unsigned>(ntohs(address.sin_port)));
}

resip::Data keyText(PackedAddress address) { return lowerHex(address); }

resip::Data ipText(std::uint32_t ipNetworkOrder)
{
   in_addr address{};
   address.s_addr = ipNetworkOrder;
   return resip::DnsUtil::inet_ntop(address);
}

resip::Data ipKeyText(std::uint32_t ipNetworkOrder) { return lowerHex(ipKeyNumber(ipNetworkOrder)); }

std::uint32_t ipKeyNumber(std::uint32_t ipNetworkOrder)
{
   std::uint8_t bytes[4];
   std::memcpy(bytes, &ipNetworkOrder, 4);
   return static_cast<std::uint32_t>(littleEndian(bytes, 4));
}

}  // namespace ovt
