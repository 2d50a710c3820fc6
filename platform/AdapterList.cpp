/*
 * Builds the list of network interfaces from getifaddrs, one description per interface name, in
 * the order the names first appear. getifaddrs yields one entry per address, so the first entry
 * for a name fixes its index and up/running state, AF_PACKET entries add the link type and
 * hardware address, and AF_INET/AF_INET6 entries add addresses. Loopback descriptions are then
 * moved behind all others, keeping every other relative order. While a test has set a list under
 * the mutex, that list is returned instead; the system read itself runs without the lock.
 */
#include "platform/AdapterList.h"

#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/AdapterListTesting.h"
#include "platform/Adapters.h"

namespace
{
constexpr std::size_t kMaxHardwareAddress = 8;

// Shared by currentAdapterList and the test hooks, always under its mutex; active decides whether
// adapters is returned in place of the system read.
struct StandIn
{
   std::mutex mutex;
   bool active = false;
   std::vector<AdapterDescription> adapters;
};

StandIn& standIn()
{
   static StandIn theStandIn;
   return theStandIn;
}

// True only when sysfs has a "wireless" entry for the interface; any stat failure, a missing sysfs
// included, reads as wired.
bool isWireless(const std::string& name)
{
   // Interface names never hold "/", but the name goes into a path: refuse anything odd.
   if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
   {
      return false;
   }
   struct stat info
   {
   };
   return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &info) == 0;
}

// Wireless interfaces report ARPHRD_ETHER too, so only the sysfs check tells them apart; every
// hardware type other than Ethernet and loopback maps to IF_TYPE_OTHER.
std::uint32_t interfaceType(unsigned short hardwareType, const std::string& name)
{
   switch (hardwareType)
   {
      case ARPHRD_ETHER:
         return isWireless(name) ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD;
      case ARPHRD_LOOPBACK:
         return IF_TYPE_SOFTWARE_LOOPBACK;
      default:
         return IF_TYPE_OTHER;
   }
}

// Index and operational state come from the entry that first names the interface; later entries
// never change them. if_nametoindex yields 0 for a name it cannot resolve.
AdapterDescription& entryFor(std::vector<AdapterDescription>& adapters, const ifaddrs& entry)
{
   const std::string name(entry.ifa_name);
   const auto found = std::find_if(adapters.begin(), adapters.end(),
                                   [&name](const AdapterDescription& adapter) { return adapter.name == name; });
   if (found != adapters.end())
   {
      return *found;
   }
   AdapterDescription adapter;
   adapter.name = name;
   adapter.ifIndex = ::if_nametoindex(entry.ifa_name);
   adapter.operational = (entry.ifa_flags & IFF_UP) && (entry.ifa_flags & IFF_RUNNING);
   adapters.push_back(std::move(adapter));
   // The reference stays valid only until the next push_back, so readSystemList uses it within a
   // single iteration.
   return adapters.back();
}

void addLinkLayer(AdapterDescription& adapter, const sockaddr_ll& link)
{
   adapter.ifType = interfaceType(link.sll_hatype, adapter.name);
   // The smallest of the three wins: an sll_halen of 6 copies 6 bytes, and a longer reported
   // length is cut to 8.
   const std::size_t length = std::min<std::size_t>({link.sll_halen, sizeof(link.sll_addr), kMaxHardwareAddress});
   adapter.hardwareAddress.assign(link.sll_addr, link.sll_addr + length);
}

std::vector<AdapterDescription> readSystemList()
{
   std::vector<AdapterDescription> adapters;
   ifaddrs* raw = nullptr;
   if (::getifaddrs(&raw) != 0)
   {
      // A failed read gives an empty list, the same as a machine with no interfaces.
      return adapters;
   }
   const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
   for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next)
   {
      if (!entry->ifa_name)
      {
         continue;
      }
      AdapterDescription& adapter = entryFor(adapters, *entry);
      // An entry without an address still gets its interface listed, with no addresses.
      if (!entry->ifa_addr)
      {
         continue;
      }
      switch (entry->ifa_addr->sa_family)
      {
         case AF_PACKET:
            addLinkLayer(adapter, *reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr));
            break;
         case AF_INET:
            adapter.ipv4Addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
            break;
         case AF_INET6:
            adapter.ipv6Addresses.push_back(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
            break;
         default:
            break;
      }
   }
   // Windows lists its loopback pseudo-interface after the network adapters; Linux lists "lo" first.
   // The machine identity is taken from the first adapter that is up, so keep Windows' order.
   std::stable_partition(adapters.begin(), adapters.end(), [](const AdapterDescription& adapter) {
      return adapter.ifType != IF_TYPE_SOFTWARE_LOOPBACK;
   });
   return adapters;
}
}  // namespace

// The test list is copied under the lock, and the lock is released before the system read.
std::vector<AdapterDescription> currentAdapterList()
{
   {
      StandIn& s = standIn();
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.active)
      {
         return s.adapters;
      }
   }
   return readSystemList();
}

void setAdapterListForTesting(std::vector<AdapterDescription> adapters)
{
   StandIn& s = standIn();
   std::lock_guard<std::mutex> lock(s.mutex);
   s.adapters = std::move(adapters);
   s.active = true;
}

void resetAdapterListForTesting()
{
   StandIn& s = standIn();
   std::lock_guard<std::mutex> lock(s.mutex);
   s.adapters.clear();
   s.active = false;
}
