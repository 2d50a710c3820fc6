// The IP Helper adapter query, on Linux: GetAdaptersAddresses writes a linked list of adapters,
// with their unicast addresses, entirely inside the caller's buffer, with the size protocol of
// Windows: a call without a buffer, or with one too small, returns ERROR_BUFFER_OVERFLOW and the
// size needed. The list comes from AdapterList.h (interface order of the system): IPv4-enabled when
// the interface has an IPv4 address, up when it is IFF_UP and IFF_RUNNING, Ethernet (6) for an
// ARPHRD_ETHER link without a wireless directory in sysfs, IEEE 802.11 (71) with one, software
// loopback (24), otherwise other (1).
#pragma once

#include <sys/socket.h>

#include "platform/WinTypes.h"

constexpr ULONG NO_ERROR = 0;
constexpr ULONG ERROR_BUFFER_OVERFLOW = 111;

constexpr ULONG GAA_FLAG_SKIP_UNICAST = 0x0001;
constexpr ULONG GAA_FLAG_SKIP_ANYCAST = 0x0002;
constexpr ULONG GAA_FLAG_SKIP_MULTICAST = 0x0004;
constexpr ULONG GAA_FLAG_SKIP_DNS_SERVER = 0x0008;
constexpr ULONG GAA_FLAG_INCLUDE_PREFIX = 0x0010;
constexpr ULONG GAA_FLAG_SKIP_FRIENDLY_NAME = 0x0020;

constexpr DWORD IP_ADAPTER_IPV4_ENABLED = 0x0080;
constexpr DWORD IP_ADAPTER_IPV6_ENABLED = 0x0100;

constexpr DWORD IF_TYPE_OTHER = 1;
constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr DWORD IF_TYPE_IEEE80211 = 71;

constexpr ULONG MAX_ADAPTER_ADDRESS_LENGTH = 8;

typedef enum
{
   IfOperStatusUp = 1,
   IfOperStatusDown = 2
} IF_OPER_STATUS;

struct SOCKET_ADDRESS
{
   sockaddr* lpSockaddr;
   int iSockaddrLength;
};

struct IP_ADAPTER_UNICAST_ADDRESS
{
   ULONG Length;
   DWORD Flags;
   IP_ADAPTER_UNICAST_ADDRESS* Next;
   SOCKET_ADDRESS Address;
};

struct IP_ADAPTER_ADDRESSES
{
   ULONG Length;
   DWORD IfIndex;
   IP_ADAPTER_ADDRESSES* Next;
   char* AdapterName;
   IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
   BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
   DWORD PhysicalAddressLength;
   DWORD Flags;
   DWORD IfType;
   IF_OPER_STATUS OperStatus;
};

// family: AF_INET (adapters enabled for IPv4, their IPv4 addresses), AF_INET6 (likewise for IPv6)
// or AF_UNSPEC (every adapter and address). Returns NO_ERROR; ERROR_BUFFER_OVERFLOW with *size set
// to the size needed; ERROR_NO_DATA when there is no such adapter (*size untouched);
// ERROR_INVALID_PARAMETER (87) for another family or a null size.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* buffer, ULONG* size);
