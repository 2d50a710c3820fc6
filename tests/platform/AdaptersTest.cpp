/*
 * Tests a Linux version of the Windows call GetAdaptersAddresses, mostly on an adapter list that
 * setAdapterListForTesting puts in place of the machine's own and TearDown takes away again. The
 * tests check the two-call size protocol, that every adapter entry and address the call writes
 * lies inside the caller's buffer in the order given, how the family and flags choose what is
 * listed, and the answer when there is no adapter. The last test reads the real machine and needs
 * its lo adapter listed after every network adapter.
 */
#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AdapterListTesting.h"

namespace
{

// A text that inet_pton refuses would leave the zeroed address; every text passed here is a valid
// dotted IPv4 address.
in_addr ipv4(const char* text)
{
   in_addr address{};
   inet_pton(AF_INET, text, &address);
   return address;
}

AdapterDescription adapter(const std::string& name, std::uint32_t index, std::uint32_t type,
                           std::vector<std::uint8_t> hardware, bool up, std::vector<in_addr> addresses)
{
   AdapterDescription description;
   description.name = name;
   description.ifIndex = index;
   description.ifType = type;
   description.hardwareAddress = std::move(hardware);
   description.operational = up;
   description.ipv4Addresses = std::move(addresses);
   return description;
}

// The list in a buffer of exactly the size the query asks for.
class AdapterBuffer
{
 public:
   // The first call, with no buffer, must answer ERROR_BUFFER_OVERFLOW and set the size it needs;
   // any other answer, such as ERROR_NO_DATA for an empty list, is returned as it stands and
   // nothing is allocated.
   ULONG query(ULONG family, ULONG flags = 0)
   {
      ULONG size = 0;
      const ULONG sizing = GetAdaptersAddresses(family, flags, nullptr, nullptr, &size);
      if (sizing != ERROR_BUFFER_OVERFLOW)
      {
         return sizing;
      }
      // Storage is counted in max_align_t units so the structures written into it are aligned;
      // dividing and adding one rounds up, for example 100 bytes with a 16-byte unit gives 7
      // units, 112 bytes.
      mStorage.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
      // The size the call asked for is kept rather than the rounded-up storage, so holds checks
      // against exactly what the call said it would fill.
      mSize = size;
      return GetAdaptersAddresses(family, flags, nullptr, first(), &size);
   }

   IP_ADAPTER_ADDRESSES* first() { return reinterpret_cast<IP_ADAPTER_ADDRESSES*>(mStorage.data()); }

   // True only for pointers in the half-open range from the buffer's start to the size the call
   // asked for.
   bool holds(const void* pointer) const
   {
      const auto* base = reinterpret_cast<const unsigned char*>(mStorage.data());
      const auto* bytes = static_cast<const unsigned char*>(pointer);
      return bytes >= base && bytes < base + mSize;
   }

 private:
   std::vector<std::max_align_t> mStorage;
   ULONG mSize = 0;
};

class Adapters : public ::testing::Test
{
 protected:
   // Taking the fake list away matters for ThisMachineListsItsLoopback, which must read the real
   // interfaces.
   void TearDown() override { resetAdapterListForTesting(); }
};

TEST_F(Adapters, SizeProtocolFollowsWindows)
{
   setAdapterListForTesting({adapter("eth0", 2, IF_TYPE_ETHERNET_CSMACD, {1, 2, 3, 4, 5, 6}, true,
                                     {ipv4("192.0.2.10"), ipv4("192.0.2.11")}),
                             adapter("wlan0", 3, IF_TYPE_IEEE80211, {7, 8, 9, 10, 11, 12}, true, {ipv4("10.0.0.2")})});
   ULONG needed = 0;
   ASSERT_EQ(ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses(AF_INET, 0x2C, nullptr, nullptr, &needed));
   // Two adapters, with their names, hardware and three addresses, need more room than two bare
   // entries.
   ASSERT_GT(needed, 2 * sizeof(IP_ADAPTER_ADDRESSES));

   std::vector<std::max_align_t> storage(needed / sizeof(std::max_align_t) + 1);
   auto* buffer = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data());
   // A buffer one byte short must still be refused, and the size must be written back as the full
   // need.
   ULONG tooSmall = needed - 1;
   EXPECT_EQ(ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses(AF_INET, 0x2C, nullptr, buffer, &tooSmall));
   EXPECT_EQ(needed, tooSmall);

   ULONG exact = needed;
   EXPECT_EQ(NO_ERROR, GetAdaptersAddresses(AF_INET, 0x2C, nullptr, buffer, &exact));

   ULONG nullSize = 0;
   // A missing size pointer is refused with 87 even when a buffer is given, and so is the
   // AF_PACKET family on the sizing call.
   EXPECT_EQ(87UL, GetAdaptersAddresses(AF_INET, 0, nullptr, buffer, nullptr));
   EXPECT_EQ(87UL, GetAdaptersAddresses(AF_PACKET, 0, nullptr, nullptr, &nullSize));
}

TEST_F(Adapters, DescribesEachAdapterInsideTheBuffer)
{
   // The list covers an adapter that is down, an eight-byte hardware address, one of all zeros and
   // a loopback with none, each of which must come back exactly as given.
   const std::vector<AdapterDescription> list = {
      adapter("eth0", 2, IF_TYPE_ETHERNET_CSMACD, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, true,
              {ipv4("192.0.2.10"), ipv4("192.0.2.11")}),
      adapter("wlan0", 3, IF_TYPE_IEEE80211, {1, 2, 3, 4, 5, 6}, false, {ipv4("10.0.0.2")}),
      adapter("ib0", 4, IF_TYPE_OTHER, {1, 2, 3, 4, 5, 6, 7, 8}, true, {ipv4("10.1.0.2")}),
      adapter("zero0", 5, IF_TYPE_ETHERNET_CSMACD, {0, 0, 0, 0, 0, 0}, true, {ipv4("10.2.0.2")}),
      adapter("lo", 1, IF_TYPE_SOFTWARE_LOOPBACK, {}, true, {ipv4("127.0.0.1")}),
   };
   setAdapterListForTesting(list);
   AdapterBuffer buffer;
   ASSERT_EQ(NO_ERROR, buffer.query(AF_INET));

   const IP_ADAPTER_ADDRESSES* current = buffer.first();
   for (const AdapterDescription& expected : list)
   {
      ASSERT_NE(nullptr, current) << expected.name;
      ASSERT_TRUE(buffer.holds(current)) << expected.name;
      EXPECT_EQ(expected.name, std::string(current->AdapterName));
      EXPECT_EQ(expected.ifIndex, current->IfIndex) << expected.name;
      EXPECT_EQ(expected.ifType, current->IfType) << expected.name;
      EXPECT_EQ(IP_ADAPTER_IPV4_ENABLED, current->Flags & IP_ADAPTER_IPV4_ENABLED) << expected.name;
      EXPECT_EQ(expected.operational ? IfOperStatusUp : IfOperStatusDown, current->OperStatus) << expected.name;
      // Checking the length first keeps the byte comparison below from reading past
      // PhysicalAddress.
      ASSERT_EQ(expected.hardwareAddress.size(), current->PhysicalAddressLength) << expected.name;
      EXPECT_EQ(expected.hardwareAddress, std::vector<std::uint8_t>(current->PhysicalAddress,
                                                                    current->PhysicalAddress +
                                                                       current->PhysicalAddressLength))
         << expected.name;

      const IP_ADAPTER_UNICAST_ADDRESS* unicast = current->FirstUnicastAddress;
      for (const in_addr& address : expected.ipv4Addresses)
      {
         ASSERT_NE(nullptr, unicast) << expected.name;
         ASSERT_TRUE(buffer.holds(unicast->Address.lpSockaddr)) << expected.name;
         ASSERT_EQ(AF_INET, unicast->Address.lpSockaddr->sa_family) << expected.name;
         const auto* stored = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
         EXPECT_EQ(address.s_addr, stored->sin_addr.s_addr) << expected.name;
         unicast = unicast->Next;
      }
      // An adapter's address chain must end right after its own addresses.
      EXPECT_EQ(nullptr, unicast) << expected.name;
      current = current->Next;
   }
   EXPECT_EQ(nullptr, current);
}

TEST_F(Adapters, FamilyAndFlagsSelectWhatIsListed)
{
   AdapterDescription dualStack = adapter("eth0", 2, IF_TYPE_ETHERNET_CSMACD, {1, 2, 3, 4, 5, 6}, true,
                                          {ipv4("192.0.2.10")});
   dualStack.ipv6Addresses.push_back(in6addr_loopback);
   const AdapterDescription noIpv4 = adapter("eth1", 3, IF_TYPE_ETHERNET_CSMACD, {1, 2, 3, 4, 5, 7}, true, {});
   // eth1, which has no IPv4 address, comes first, so the expected names show whether it is left
   // out.
   setAdapterListForTesting({noIpv4, dualStack});

   // Under AF_INET, eth1 is dropped and eth0 shows its one IPv4 address; under AF_UNSPEC both are
   // listed and eth0 has two addresses; under AF_INET6 only eth0's IPv6 address is left;
   // GAA_FLAG_SKIP_UNICAST keeps eth0 but with no address.
   const struct
   {
      ULONG family;
      ULONG flags;
      std::vector<std::string> names;
      std::size_t addressesOfEth0;
   } cases[] = {
      {AF_INET, 0, {"eth0"}, 1},
      {AF_UNSPEC, 0, {"eth1", "eth0"}, 2},
      {AF_INET6, 0, {"eth0"}, 1},
      {AF_INET, GAA_FLAG_SKIP_UNICAST, {"eth0"}, 0},
   };
   for (const auto& c : cases)
   {
      AdapterBuffer buffer;
      ASSERT_EQ(NO_ERROR, buffer.query(c.family, c.flags)) << "family " << c.family;
      std::vector<std::string> names;
      // The cap of 8 makes a chain that loops fail the name comparison instead of hanging the
      // test.
      for (const IP_ADAPTER_ADDRESSES* a = buffer.first(); a && names.size() < 8; a = a->Next)
      {
         names.push_back(a->AdapterName);
         if (names.back() != "eth0")
         {
            continue;
         }
         std::size_t addresses = 0;
         for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u && addresses < 8; u = u->Next)
         {
            ++addresses;
            // Under AF_INET6 every address is IPv6; otherwise the first is IPv4 and any later one
            // IPv6, which pins IPv4 first under AF_UNSPEC.
            const int expectedFamily = c.family == AF_INET6 ? AF_INET6 : (addresses == 1 ? AF_INET : AF_INET6);
            EXPECT_EQ(expectedFamily, u->Address.lpSockaddr->sa_family) << "family " << c.family;
         }
         EXPECT_EQ(c.addressesOfEth0, addresses) << "family " << c.family;
      }
      EXPECT_EQ(c.names, names) << "family " << c.family;
   }
}

TEST_F(Adapters, NoAdapterGivesNoDataAndLeavesTheSizeAlone)
{
   setAdapterListForTesting({});
   ULONG size = 0;
   EXPECT_EQ(ERROR_NO_DATA, GetAdaptersAddresses(AF_INET, 0x2C, nullptr, nullptr, &size));
   // On ERROR_NO_DATA the size is not touched, so it stays at the 0 it was given.
   EXPECT_EQ(0UL, size);
}

TEST_F(Adapters, ThisMachineListsItsLoopback)
{
   AdapterBuffer buffer;
   ASSERT_EQ(NO_ERROR, buffer.query(AF_INET, 0x2C));
   const IP_ADAPTER_ADDRESSES* loopback = nullptr;
   std::size_t walked = 0;
   bool adapterAfterLoopback = false;
   // The count of 1024 bounds the walk in case the chain never ends.
   for (const IP_ADAPTER_ADDRESSES* a = buffer.first(); a && walked < 1024; a = a->Next, ++walked)
   {
      if (std::string(a->AdapterName) == "lo")
      {
         loopback = a;
      }
      else if (loopback && a->IfType != IF_TYPE_SOFTWARE_LOOPBACK)
      {
         adapterAfterLoopback = true;
      }
   }
   ASSERT_NE(nullptr, loopback);
   EXPECT_FALSE(adapterAfterLoopback) << "the loopback adapter must come after the network adapters";
   EXPECT_EQ(IF_TYPE_SOFTWARE_LOOPBACK, loopback->IfType);
   // The index must be the kernel's own for lo, not a number the implementation made up.
   EXPECT_EQ(if_nametoindex("lo"), loopback->IfIndex);
   EXPECT_EQ(IfOperStatusUp, loopback->OperStatus);
   EXPECT_EQ(IP_ADAPTER_IPV4_ENABLED, loopback->Flags & IP_ADAPTER_IPV4_ENABLED);
   ASSERT_NE(nullptr, loopback->FirstUnicastAddress);
   const auto* address = reinterpret_cast<const sockaddr_in*>(loopback->FirstUnicastAddress->Address.lpSockaddr);
   EXPECT_EQ(htonl(INADDR_LOOPBACK), address->sin_addr.s_addr);
}

}  // namespace
