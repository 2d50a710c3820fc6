// The machine's network interfaces as the adapter query needs them: read from getifaddrs (AF_PACKET
// for the hardware address and link type, AF_INET/AF_INET6 for the addresses), or a stand-in list
// that a test put in place (AdapterListTesting.h).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

struct AdapterDescription
{
   std::string name;
   std::uint32_t ifIndex = 0;
   std::vector<std::uint8_t> hardwareAddress;  // at most 8 bytes are reported
   std::uint32_t ifType = 1;                   // IF_TYPE_* of Adapters.h
   bool operational = false;                   // IFF_UP and IFF_RUNNING
   std::vector<in_addr> ipv4Addresses;
   std::vector<in6_addr> ipv6Addresses;
};

// In the order the system lists the interfaces (by first appearance in getifaddrs).
std::vector<AdapterDescription> currentAdapterList();
