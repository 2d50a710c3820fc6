/*
 * Finds the hardware address that identifies this machine. The adapter list is fetched from the
 * platform with a size query followed by a fill query into a heap buffer. The matching adapter is
 * chosen and its physical address formatted as hex pairs. machineIdentity picks the search by
 * local address or the address-less search. It falls back to the IP text when no usable address
 * comes back, and derives macHash from the resulting text.
 */
#include "tunnel/dns/MachineIdentity.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "platform/Adapters.h"
#include "platform/Kernel.h"

namespace ovt
{

namespace
{
// Leaves multicast, DNS server and friendly-name data out of the query; only the unicast addresses
// and the physical address are read.
constexpr ULONG AdapterQueryFlags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;

bool isCandidate(const IP_ADAPTER_ADDRESSES& adapter)
{
   return (adapter.Flags & IP_ADAPTER_IPV4_ENABLED) != 0 && adapter.IfIndex != 0 &&
          adapter.OperStatus == IfOperStatusUp;
}

bool holdsAddress(const IP_ADAPTER_ADDRESSES& adapter, const in_addr& address)
{
   // Walks the adapter's unicast list and compares only IPv4 entries, both addresses in network
   // byte order.
   for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter.FirstUnicastAddress; unicast; unicast = unicast->Next)
   {
      const sockaddr* socketAddress = unicast->Address.lpSockaddr;
      if (socketAddress && socketAddress->sa_family == AF_INET &&
          reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr.s_addr == address.s_addr)
      {
         return true;
      }
   }
   return false;
}

const IP_ADAPTER_ADDRESSES* chooseAdapter(const IP_ADAPTER_ADDRESSES* adapters, const std::optional<in_addr>& address)
{
   for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter; adapter = adapter->Next)
   {
      // Adapters that are down, or lack IPv4 or an interface index, are skipped in both modes, so
      // they neither decide nor match.
      if (!isCandidate(*adapter))
      {
         continue;
      }
      if (!address)
      {
         // The first candidate decides, Ethernet or nothing.
         return adapter->IfType == IF_TYPE_ETHERNET_CSMACD ? adapter : nullptr;
      }
      if (holdsAddress(*adapter, *address))
      {
         return adapter;
      }
   }
   return nullptr;
}

resip::Data hardwareAddressText(const IP_ADAPTER_ADDRESSES& adapter)
{
   // Caps the length at the size of the structure's address array.
   const DWORD length = std::min<DWORD>(adapter.PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
   resip::Data text;
   for (DWORD i = 0; i < length; ++i)
   {
      char pair[3];
      // Three bytes hold two hex digits and the terminator; bytes 00 1A 2B give "00:1A:2B".
      std::snprintf(pair, sizeof(pair), "%02X", static_cast<unsigned>(adapter.PhysicalAddress[i]));
      if (i > 0)
      {
         text += ":";
      }
      text += pair;
   }
   return text;
}

// The adapter list lives in a buffer of the process heap, as the query requires.
struct HeapBuffer
{
   // HEAP_ZERO_MEMORY gives a zeroed buffer, and the destructor frees it on every return path of
   // getMacAddress.
   explicit HeapBuffer(ULONG size) : memory(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size)) {}
   ~HeapBuffer()
   {
      if (memory)
      {
         HeapFree(GetProcessHeap(), 0, memory);
      }
   }
   HeapBuffer(const HeapBuffer&) = delete;
   HeapBuffer& operator=(const HeapBuffer&) = delete;

   void* memory;
};
}  // namespace

resip::Data getMacAddress(std::optional<in_addr> address)
{
   ULONG size = 0;
   // The first call passes no buffer and only learns the size needed; a size of 0 means nothing
   // can be listed.
   GetAdaptersAddresses(AF_INET, AdapterQueryFlags, nullptr, nullptr, &size);
   if (size == 0)
   {
      return resip::Data();
   }
   HeapBuffer buffer(size);
   if (!buffer.memory)
   {
      return resip::Data();
   }
   auto* adapters = static_cast<IP_ADAPTER_ADDRESSES*>(buffer.memory);
   // Any result but NO_ERROR, including a buffer that turned out too small, yields an empty text.
   if (GetAdaptersAddresses(AF_INET, AdapterQueryFlags, nullptr, adapters, &size) != NO_ERROR)
   {
      return resip::Data();
   }
   const IP_ADAPTER_ADDRESSES* chosen = chooseAdapter(adapters, address);
   return chosen ? hardwareAddressText(*chosen) : resip::Data();
}

MachineIdentity machineIdentity(const resip::Tuple& localAddress)
{
   const in_addr local = localAddress.toSockaddrIn().sin_addr;
   resip::Data text = local.s_addr != 0 ? getMacAddress(local) : getMacAddress();
   if (text.empty() || text == "00:00:00:00:00:00")
   {
      text = localAddress.presentationFormat();
   }
   // Setting bit 31 keeps macHash non-zero even when the text hashes to 0.
   return MachineIdentity{text, text.hash() | 0x80000000u};
}

}  // namespace ovt
