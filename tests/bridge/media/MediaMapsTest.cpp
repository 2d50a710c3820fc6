// The bridge's media maps: registering the phone's and the tunnel side's media, forward loopbacks,
// moving and unregistering a connection, and the choice of an RTP socket.
#include <gtest/gtest.h>

#include <string>

#include "BridgeTestAccess.h"
#include "MediaTestKit.h"
#include "bridge/media/MediaRelay.h"
#include "support/LogCapture.h"

namespace
{
using mediatest::connection;
using mediatest::ip;
using mediatest::net;

// The fixture builds a bridge with three RTP sockets and reaches its MediaRelay through the test
// access. relay is declared after bridge, so the bridge already exists when the reference is
// bound.
class MediaMapsTest : public ::testing::Test
{
 protected:
   MediaMapsTest()
       : log(resip::Log::Debug), bridge(mediatest::makeBridge()), relay(ovt::BridgeTestAccess::media(*bridge))
   {
      mediatest::addRtpSockets(*bridge, 3);
   }

   // Builds the key used by the local media and loopback maps from a port and an address, both
   // converted to network order by net and ip.
   static ovt::PackedAddress key(const char* dotted, std::uint16_t port) { return ovt::packAddress(net(port), ip(dotted)); }
   static std::string text(const std::shared_ptr<ovt::RtpMediumConnection>& media) { return media->text().str(); }

   // A socket's mapping table may hold several connections under one IP, so this walks that IP's
   // equal range and compares pointers.
   bool inTable(const ovt::RtpSocket& socket, const std::shared_ptr<ovt::RtpMediumConnection>& media) const
   {
      const auto range = socket.getMappings().equal_range(media->getLocalIp());
      for (auto entry = range.first; entry != range.second; ++entry)
      {
         if (entry->second == media)
         {
            return true;
         }
      }
      return false;
   }

   // The local media map holds weak references. The result is null both for a missing key and for
   // an entry whose connection has expired.
   std::shared_ptr<ovt::RtpMediumConnection> localMediaAt(ovt::PackedAddress address)
   {
      const auto entry = mediaprobe::localMedia(*bridge).find(address);
      return entry == mediaprobe::localMedia(*bridge).end() ? nullptr : entry->second.lock();
   }

   tunneltest::LogCapture log;
   std::unique_ptr<ovt::Bridge> bridge;
   ovt::MediaRelay& relay;
   // The call its media is registered for.
   const resip::Data callId{"call-1@phone"};
};

// All three sockets start idle, so the first registration takes socket 0 and enters the connection
// in that socket's table.
TEST_F(MediaMapsTest, LocalMediaIsEnteredAndGivenAnIdleSocket)
{
   const auto media = connection("192.168.1.10", 5004);
   relay.registerLocalMedia(media, callId);
   EXPECT_TRUE(log.has("NOTICE", "Registering local media " + text(media) + " for call call-1@phone")) << log.text();
   EXPECT_EQ(localMediaAt(key("192.168.1.10", 5004)), media);
   ASSERT_EQ(media->getSocket(), &mediaprobe::rtpSockets(*bridge)[0]);
   EXPECT_TRUE(inTable(mediaprobe::rtpSockets(*bridge)[0], media));

   // A connection that has its socket keeps it, and is not added twice.
   relay.registerLocalMedia(media, callId);
   EXPECT_EQ(media->getSocket(), &mediaprobe::rtpSockets(*bridge)[0]);
   // Socket 0's table still has exactly one entry.
   EXPECT_EQ(mediaprobe::rtpSockets(*bridge)[0].getMappings().size(), 1u);

   // A later registration under the same key replaces the reference.
   const auto newer = connection("192.168.1.10", 5004);
   relay.registerLocalMedia(newer, callId);
   EXPECT_EQ(localMediaAt(key("192.168.1.10", 5004)), newer);
   // The newer connection gets socket 1 because socket 0 now holds an entry and an idle socket is
   // preferred.
   EXPECT_EQ(newer->getSocket(), &mediaprobe::rtpSockets(*bridge)[1]);
}

// The partner is registered first. When media names it as partner, registering media sets the
// partner's partner back to media, so the loop is closed from both sides.
TEST_F(MediaMapsTest, ARegisteredPartnerClosesTheLoopback)
{
   const auto partner = connection("192.168.1.30", 5000);
   relay.registerLocalMedia(partner, callId);
   const auto media = connection("192.168.1.10", 5004);
   ovt::RtpMediumConnectionTestAccess::setPartner(*media, ip("192.168.1.30"), net(5000));
   relay.registerLocalMedia(media, callId);
   EXPECT_EQ(partner->getPartnerIp(), ip("192.168.1.10"));
   EXPECT_EQ(partner->getPartnerPort(), net(5004));
   EXPECT_TRUE(log.has("DEBUG", "Loopback closed: " + text(media) + " <--> " + text(partner))) << log.text();
   EXPECT_EQ(text(partner), "mc{ 192.168.1.30:5000 <=> 10.0.0.7:5004 = 192.168.1.10:5004 }");
}

TEST_F(MediaMapsTest, AMissingOrEndedPartnerLeavesTheLoopbackHalfClosed)
{
   const auto media = connection("192.168.1.10", 5004);
   ovt::RtpMediumConnectionTestAccess::setPartner(*media, ip("192.168.1.30"), net(5000));
   relay.registerLocalMedia(media, callId);
   // No entry exists for the partner's key, so the first registration warns that it was not found.
   EXPECT_TRUE(log.has("WARNING", "MC is not found for 192.168.1.30:5000")) << log.text();

   {
      // This connection is released at the closing brace, so the map is left holding an expired
      // weak reference.
      const auto gone = connection("192.168.1.30", 5000);
      mediaprobe::localMedia(*bridge)[gone->localKey()] = gone;
   }
   // Registering again finds the expired entry, warns that it is terminated and erases it. Media
   // keeps its own partner fields.
   relay.registerLocalMedia(media, callId);
   EXPECT_TRUE(log.has("WARNING", "MC is terminated for 192.168.1.30:5000")) << log.text();
   EXPECT_EQ(mediaprobe::localMedia(*bridge).count(key("192.168.1.30", 5000)), 0u) << "the expired entry is erased";
   EXPECT_EQ(media->getPartnerIp(), ip("192.168.1.30")) << "this side keeps its partner";
}

// A remote registration takes its local IP from the phone's address text but leaves the port at 0.
// It gets a socket and a table entry but no local media entry.
TEST_F(MediaMapsTest, RemoteMediaTakesThePhoneAddressAndASocketButNoLocalMediaEntry)
{
   const auto media = connection("0.0.0.0", 0, "10.0.0.7", 5004);
   relay.registerRemoteMedia(media, callId, "192.168.1.10");
   EXPECT_TRUE(log.has("NOTICE", "Registering remote media mc{ 0.0.0.0:0 <=> 10.0.0.7:5004 } for call call-1@phone"))
      << log.text();
   EXPECT_EQ(media->getLocalIp(), ip("192.168.1.10"));
   EXPECT_EQ(media->getLocalPort(), 0) << "the phone's port comes with its own SDP";
   ASSERT_NE(media->getSocket(), nullptr);
   EXPECT_TRUE(inTable(*media->getSocket(), media));
   EXPECT_TRUE(mediaprobe::localMedia(*bridge).empty());

   const auto notAnAddress = connection("0.0.0.0", 0, "10.0.0.8", 5004);
   // Text that is not an IPv4 address leaves the local IP at 0, yet a socket is still assigned.
   relay.registerRemoteMedia(notAnAddress, callId, "phone.example");
   EXPECT_EQ(notAnAddress->getLocalIp(), 0u);
   EXPECT_NE(notAnAddress->getSocket(), nullptr);

   // A connection that already has a socket only looks for a loopback.
   const auto placed = connection("192.168.1.50", 6000, "10.0.0.9", 5004);
   // setSocket only sets the pointer, so socket 2's table is empty. It stays empty because
   // registration then looks only for a loopback.
   ovt::RtpMediumConnectionTestAccess::setSocket(*placed, &mediaprobe::rtpSockets(*bridge)[2]);
   relay.registerRemoteMedia(placed, callId, "192.168.1.99");
   EXPECT_EQ(placed->getLocalIp(), ip("192.168.1.50"));
   EXPECT_EQ(placed->getSocket(), &mediaprobe::rtpSockets(*bridge)[2]);
   EXPECT_TRUE(mediaprobe::rtpSockets(*bridge)[2].getMappings().empty());
   EXPECT_TRUE(log.has("DEBUG", "Loopback for key " + ovt::keyText(key("10.0.0.9", 5004)).str() + " is not found"));
}

TEST_F(MediaMapsTest, AForwardLoopbackPairsOneStreamOnly)
{
   mediaprobe::loopbacks(*bridge)[key("10.0.0.7", 4000)] = key("192.168.1.30", 5000);
   const auto first = connection("0.0.0.0", 0, "10.0.0.7", 4000);
   relay.registerRemoteMedia(first, callId, "192.168.1.10");
   EXPECT_EQ(first->getPartnerIp(), ip("192.168.1.30"));
   EXPECT_EQ(first->getPartnerPort(), net(5000));
   EXPECT_TRUE(log.has("DEBUG", "Found loopback mapping for key 10.0.0.7:4000 -> 192.168.1.30:5000")) << log.text();
   EXPECT_TRUE(mediaprobe::loopbacks(*bridge).empty());

   const auto second = connection("0.0.0.0", 0, "10.0.0.7", 4000);
   // The second connection with the same tunnel address finds no loopback and keeps partner IP 0.
   relay.findLoopback(*second);
   EXPECT_EQ(second->getPartnerIp(), 0u);
   EXPECT_TRUE(log.has("DEBUG", "Loopback for key 700000aa00f0002 is not found")) << log.text();
}

TEST_F(MediaMapsTest, ResettingMovesTheConnectionInItsTableAndInLocalMedia)
{
   const auto media = connection("192.168.1.10", 5004);
   relay.registerLocalMedia(media, callId);
   ovt::RtpSocket* const socket = media->getSocket();
   // Resetting keeps the socket, re-keys the socket's table entry under the new IP and moves the
   // local media entry from the old key to the new one.
   relay.resetMapping(media, ip("192.168.1.11"), net(6000));
   EXPECT_TRUE(log.has("NOTICE", "Resetting mapping for mc{ 192.168.1.10:5004 <=> 10.0.0.7:5004 } to 192.168.1.11:6000"))
      << log.text();
   EXPECT_EQ(media->getSocket(), socket) << "the socket is not chosen anew";
   ASSERT_EQ(socket->getMappings().size(), 1u);
   EXPECT_EQ(socket->getMappings().begin()->first, ip("192.168.1.11"));
   EXPECT_EQ(mediaprobe::localMedia(*bridge).count(key("192.168.1.10", 5004)), 0u);
   EXPECT_EQ(localMediaAt(key("192.168.1.11", 6000)), media);
}

TEST_F(MediaMapsTest, ResettingToAddressZeroKeepsTheAddressAndTakesThePort)
{
   const auto media = connection("192.168.1.10", 5004);
   relay.registerLocalMedia(media, callId);
   relay.resetMapping(media, 0, net(5008));
   EXPECT_TRUE(log.has("NOTICE", "Resetting mapping for " + text(connection("192.168.1.10", 5004)) + " to 0.0.0.0:5008"));
   EXPECT_TRUE(log.has("NOTICE", "Assuming local IP:port as 192.168.1.10:5008")) << log.text();
   EXPECT_EQ(media->getLocalIp(), ip("192.168.1.10"));
   EXPECT_EQ(localMediaAt(key("192.168.1.10", 5008)), media);
}

TEST_F(MediaMapsTest, ResettingToTheSameAddressLeavesLocalMediaAlone)
{
   const auto media = connection("192.168.1.10", 5004);
   // The connection was never registered. Resetting it to its own address creates no local media
   // entry and assigns no socket.
   relay.resetMapping(media, ip("192.168.1.10"), net(5004));
   EXPECT_TRUE(mediaprobe::localMedia(*bridge).empty()) << "no entry is created here";
   EXPECT_EQ(media->getSocket(), nullptr);
}

TEST_F(MediaMapsTest, ResettingAnOldCallsConnectionKeepsTheNewCallsEntry)
{
   // A phone reuses its media port on a new call while the old call's connection is still moving.
   const auto oldCall = connection("192.168.1.10", 5004);
   relay.registerLocalMedia(oldCall, callId);
   const auto newCall = connection("192.168.1.10", 5004);
   relay.registerLocalMedia(newCall, callId);
   // After the second registration, key 5004 names newCall. Moving oldCall to 7000 must leave that
   // entry alone and add one for oldCall at 7000.
   relay.resetMapping(oldCall, ip("192.168.1.10"), net(7000));
   EXPECT_EQ(localMediaAt(key("192.168.1.10", 5004)), newCall);
   EXPECT_EQ(localMediaAt(key("192.168.1.10", 7000)), oldCall);
}

TEST_F(MediaMapsTest, UnregisteringRemovesEntryLoopbackAndTableEntry)
{
   const auto media = connection("192.168.1.10", 5004, "10.0.0.7", 4000);
   ovt::RtpMediumConnectionTestAccess::setPartner(*media, ip("192.168.1.30"), net(5000));
   relay.registerLocalMedia(media, callId);
   mediaprobe::loopbacks(*bridge)[key("10.0.0.7", 4000)] = key("192.168.1.30", 5000);
   ovt::RtpSocket* const socket = media->getSocket();

   // Unregistering removes the local media entry, that loopback and the socket's table entry, and
   // clears the socket pointer. The addresses and the partner stay.
   relay.unregisterMedia(media);
   EXPECT_TRUE(mediaprobe::localMedia(*bridge).empty());
   EXPECT_TRUE(mediaprobe::loopbacks(*bridge).empty());
   EXPECT_TRUE(log.has("DEBUG", "Removing loopback mapping 10.0.0.7:4000 -> 192.168.1.30:5000")) << log.text();
   EXPECT_TRUE(socket->getMappings().empty());
   EXPECT_EQ(media->getSocket(), nullptr);
   EXPECT_EQ(media->getLocalIp(), ip("192.168.1.10")) << "addresses and partner stay";
   EXPECT_EQ(media->getPartnerIp(), ip("192.168.1.30"));
}

TEST_F(MediaMapsTest, UnregisteringLeavesWhatIsNotTheConnectionsOwn)
{
   const auto oldCall = connection("192.168.1.10", 5004, "10.0.0.7", 4000);
   relay.registerLocalMedia(oldCall, callId);
   const auto newCall = connection("192.168.1.10", 5004);
   relay.registerLocalMedia(newCall, callId);
   // A loopback for the same tunnel address that names another phone.
   mediaprobe::loopbacks(*bridge)[key("10.0.0.7", 4000)] = key("192.168.1.40", 5000);
   const auto otherSocketCount = newCall->getSocket()->getMappings().size();

   // The entry at the shared key names newCall, and the loopback names a phone that is not
   // oldCall's partner, so both stay. newCall's socket table must also keep its size.
   relay.unregisterMedia(oldCall);
   EXPECT_EQ(localMediaAt(key("192.168.1.10", 5004)), newCall) << "the new call's media stays reachable";
   EXPECT_EQ(mediaprobe::loopbacks(*bridge).count(key("10.0.0.7", 4000)), 1u);
   EXPECT_EQ(newCall->getSocket()->getMappings().size(), otherSocketCount);

   const auto unplaced = connection("192.168.1.20", 5004);
   // Unregistering a connection that was never placed leaves it without a socket and leaves every
   // table without it.
   relay.unregisterMedia(unplaced);
   EXPECT_EQ(unplaced->getSocket(), nullptr);
   for (const ovt::RtpSocket& socket : mediaprobe::rtpSockets(*bridge))
   {
      EXPECT_FALSE(inTable(socket, unplaced));
   }
}

// Score = 128 x entries of this phone + all entries; an idle socket at once, else the lowest, earliest.
TEST_F(MediaMapsTest, PicksTheIdleOrLeastLoadedSocket)
{
   // Worked example for "fewest of this phone beats fewest in all": the scores are 128+1=129,
   // 0+100=100 and 128+2=130, so socket 1 is chosen.
   const struct
   {
      const char* name;
      // (entries of the phone 192.168.1.10, entries of other phones) per socket.
      int load[3][2];
      std::size_t chosen;
   } cases[] = {
      {"scores 2, 0, 129", {{0, 2}, {0, 0}, {1, 0}}, 1},
      {"scores 129, 3, 3", {{1, 0}, {0, 3}, {0, 3}}, 1},
      {"all idle", {{0, 0}, {0, 0}, {0, 0}}, 0},
      {"fewest of this phone beats fewest in all", {{1, 0}, {0, 100}, {1, 1}}, 1},
      {"equal scores: the earliest", {{0, 4}, {0, 4}, {0, 5}}, 0},
      {"scores 256, 130, 129", {{2, 0}, {1, 1}, {1, 0}}, 2},
   };
   // keep holds every connection built across all cases.
   std::vector<std::shared_ptr<ovt::RtpMediumConnection>> keep;
   for (const auto& c : cases)
   {
      for (std::size_t index = 0; index < 3; ++index)
      {
         ovt::RtpSocket& socket = mediaprobe::rtpSockets(*bridge)[index];
         // Each table is cleared first so that no case's load carries into the next.
         ovt::RtpSocketTestAccess::mappings(socket).clear();
         for (int count = 0; count < c.load[index][0]; ++count)
         {
            keep.push_back(connection("192.168.1.10", static_cast<std::uint16_t>(6000 + count)));
            ovt::RtpSocketTestAccess::mappings(socket).emplace(keep.back()->getLocalIp(), keep.back());
         }
         for (int count = 0; count < c.load[index][1]; ++count)
         {
            keep.push_back(connection("192.168.1.11", static_cast<std::uint16_t>(6000 + count)));
            ovt::RtpSocketTestAccess::mappings(socket).emplace(keep.back()->getLocalIp(), keep.back());
         }
      }
      EXPECT_EQ(relay.pickRtpSocket(ip("192.168.1.10")), &mediaprobe::rtpSockets(*bridge)[c.chosen]) << c.name;
   }
}

// On a bridge with no RTP sockets, picking returns null. Local registration still enters the
// connection in local media but leaves its socket null.
TEST(MediaMapsWithoutSockets, NoSocketToPickLeavesTheConnectionWithoutOne)
{
   tunneltest::LogCapture log(resip::Log::Debug);
   const auto bridge = mediatest::makeBridge();
   const resip::Data callId = "call-1@phone";
   EXPECT_EQ(ovt::BridgeTestAccess::media(*bridge).pickRtpSocket(ip("192.168.1.10")), nullptr);
   const auto media = connection("192.168.1.10", 5004);
   ovt::BridgeTestAccess::media(*bridge).registerLocalMedia(media, callId);
   ovt::BridgeTestAccess::media(*bridge).registerRemoteMedia(media, callId, "192.168.1.10");
   EXPECT_EQ(media->getSocket(), nullptr);
   EXPECT_EQ(mediaprobe::localMedia(*bridge).count(media->localKey()), 1u);
}

}  // namespace
