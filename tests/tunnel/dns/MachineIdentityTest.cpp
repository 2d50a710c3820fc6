#include "tunnel/dns/MachineIdentity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/AdapterListTesting.h"
#include "platform/Adapters.h"

namespace
{

in_addr ipv4(const char* text)
{
   in_addr address{};
   ::inet_pton(AF_INET, text, &address);
   return address;
}

AdapterDescription adapter(std::uint32_t ifType, std::vector<std::uint8_t> hardware, const char* ip = "10.0.0.1",
                           bool up = true, std::uint32_t ifIndex = 3)
{
   AdapterDescription description;
   description.name = "if" + std::to_string(ifIndex);
   description.ifIndex = ifIndex;
   description.hardwareAddress = std::move(hardware);
   description.ifType = ifType;
   description.operational = up;
   description.ipv4Addresses.push_back(ipv4(ip));
   return description;
}

const std::vector<std::uint8_t> kEthernetAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// Expected hashes are pinned values with the top bit forced on, as the identity sets it.
constexpr std::uint32_t kHashOfEthernetText = 0x7EB5DC73u | 0x80000000u;
constexpr std::uint32_t kHashOfAnyAddress = 0x43DB5ED6u | 0x80000000u;  // "0.0.0.0"

class MachineIdentity : public ::testing::Test
{
 protected:
   // Resetting in the destructor keeps a failed assertion from leaving the fake adapter list in
   // place for the next test.
   ~MachineIdentity() override { resetAdapterListForTesting(); }
};

TEST_F(MachineIdentity, FirstCandidateDecidesWithoutAnAddress)
{
   const AdapterDescription ethernet = adapter(IF_TYPE_ETHERNET_CSMACD, kEthernetAddress, "10.0.0.2", true, 4);
   const AdapterDescription wireless = adapter(IF_TYPE_IEEE80211, {1, 2, 3, 4, 5, 6});
   const AdapterDescription wirelessDown = adapter(IF_TYPE_IEEE80211, {9, 9, 9, 9, 9, 9}, "10.0.0.3", false, 5);
   const AdapterDescription wirelessNoIndex = adapter(IF_TYPE_IEEE80211, {8, 8, 8, 8, 8, 8}, "10.0.0.4", true, 0);
   const struct
   {
      const char* what;
      std::vector<AdapterDescription> adapters;
      const char* text;
      std::uint32_t hash;
   } cases[] = {
      {"ethernet first", {ethernet, wireless}, "00:1A:2B:3C:4D:5E", kHashOfEthernetText},
      {"wireless first", {wireless, ethernet}, "0.0.0.0", kHashOfAnyAddress},
      {"no adapter", {}, "0.0.0.0", kHashOfAnyAddress},
      {"all-zero address", {adapter(IF_TYPE_ETHERNET_CSMACD, {0, 0, 0, 0, 0, 0})}, "0.0.0.0", kHashOfAnyAddress},
      {"no hardware address", {adapter(IF_TYPE_ETHERNET_CSMACD, {})}, "0.0.0.0", kHashOfAnyAddress},
      {"down and index-0 adapters are passed over", {wirelessDown, wirelessNoIndex, ethernet}, "00:1A:2B:3C:4D:5E",
       kHashOfEthernetText},
   };
   for (const auto& c : cases)
   {
      setAdapterListForTesting(c.adapters);
      // A default Tuple carries no local address, so the first-candidate rule applies.
      const ovt::MachineIdentity identity = ovt::machineIdentity(resip::Tuple());
      EXPECT_EQ(resip::Data(c.text), identity.text) << c.what;
      EXPECT_EQ(c.hash, identity.macHash) << c.what;
   }
}

TEST_F(MachineIdentity, EightByteHardwareAddressGives23Characters)
{
   // Eight bytes give 8 × 2 hex digits plus 7 colons = 23 characters.
   setAdapterListForTesting({adapter(IF_TYPE_ETHERNET_CSMACD, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89})});
   EXPECT_EQ(resip::Data("AB:CD:EF:01:23:45:67:89"), ovt::getMacAddress());
}

TEST_F(MachineIdentity, WithAnAddressTheAdapterHoldingItIsChosenWhateverItsType)
{
   setAdapterListForTesting({adapter(IF_TYPE_ETHERNET_CSMACD, kEthernetAddress, "10.0.0.1"),
                             adapter(IF_TYPE_IEEE80211, {0x02, 0, 0, 0, 0, 0x07}, "10.0.0.2", true, 4)});
   EXPECT_EQ(resip::Data("02:00:00:00:00:07"), ovt::getMacAddress(ipv4("10.0.0.2")));
   EXPECT_EQ(resip::Data(""), ovt::getMacAddress(ipv4("10.0.0.9")));

   const resip::Tuple boundElsewhere(resip::Data("10.0.0.9"), 0, resip::V4);
   const ovt::MachineIdentity identity = ovt::machineIdentity(boundElsewhere);
   EXPECT_EQ(resip::Data("10.0.0.9"), identity.text) << "falls back to the local address's IP";
   // The fallback hash is the hash of the address text with the top bit ORed in.
   EXPECT_EQ(resip::Data("10.0.0.9").hash() | 0x80000000u, identity.macHash);
}

}  // namespace
