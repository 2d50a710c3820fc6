// The media relay shared by two threads, as the run loop and the RTP thread share it: phones stream
// to both RTP sockets while the test's thread registers, moves, restores and unregisters their media,
// changes the tunnel side's addresses and partners, relays toward the phones and drains the tunnel's
// queue. Under ThreadSanitizer an unguarded field shows as a race; in any build every block that
// reaches the queue must be whole and carry one of the tunnel-side addresses the connections held.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestAccess.h"
#include "MediaTestKit.h"
#include "bridge/media/MediaRelay.h"
#include "bridge/media/PackedRtp.h"
#include "support/LogCapture.h"

namespace
{
using mediatest::ip;
using mediatest::net;
using mediatest::payload;
using mediatest::UdpPeer;

constexpr std::size_t PhoneCount = 4;
constexpr std::size_t DatagramSize = 60;
constexpr int Rounds = 300;

// The tunnel-side address a connection holds in a round: two in turn, so that a block packed from a
// stale or torn address would name neither.
ovt::PackedAddress remoteFor(std::size_t phone, int round)
{
   return ovt::packAddress(net(static_cast<std::uint16_t>(6000 + 2 * phone + (round & 1))),
                           ip(round % 2 == 0 ? "10.0.0.7" : "10.0.1.7"));
}

TEST(MediaRace, SessionsChangeMediaWhileTheRtpThreadRelays)
{
   tunneltest::LogCapture log(resip::Log::Info);
   const std::unique_ptr<ovt::Bridge> bridge = mediatest::makeBridge();
   ovt::MediaRelay& relay = ovt::BridgeTestAccess::media(*bridge);
   const resip::Data callId = "race@phone";
   mediatest::addRtpSockets(*bridge, 2);
   const std::array<std::uint16_t, 2> socketPorts{mediaprobe::rtpSockets(*bridge)[0].port(),
                                                  mediaprobe::rtpSockets(*bridge)[1].port()};

   std::array<std::unique_ptr<UdpPeer>, PhoneCount> phones;
   std::vector<std::shared_ptr<ovt::RtpMediumConnection>> media;
   std::set<ovt::PackedAddress> remotes;
   for (std::size_t phone = 0; phone < PhoneCount; ++phone)
   {
      phones[phone] = std::make_unique<UdpPeer>();
      media.push_back(mediatest::connection("127.0.0.1", phones[phone]->port()));
      remotes.insert(remoteFor(phone, 0));
      remotes.insert(remoteFor(phone, 1));
   }

   std::atomic<bool> stop{false};
   std::thread rtpThread([&] { relay.rtpLoop(&stop); });
   std::thread streams([&] {
      const std::string rtp = payload(DatagramSize);
      for (unsigned sent = 0; !stop && sent < 100000; ++sent)
      {
         phones[sent % PhoneCount]->sendTo(socketPorts[sent % 2], rtp);
         if (sent % PhoneCount == PhoneCount - 1)
         {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
         }
      }
   });

   std::size_t blocks = 0;
   std::size_t strangers = 0;
   std::size_t badLengths = 0;
   const auto drain = [&] {
      relay.toTunnel().drain([&](const resip::Data& packet) {
         ovt::PackedRtpReader reader = ovt::PackedRtpReader::overPacket(packet);
         while (reader.next())
         {
            ++blocks;
            strangers += remotes.count(reader.destination) == 0 ? 1 : 0;
            badLengths += reader.datagramLength() == DatagramSize ? 0 : 1;
         }
      });
   };

   for (int round = 0; round < Rounds; ++round)
   {
      for (std::size_t phone = 0; phone < PhoneCount; ++phone)
      {
         const std::shared_ptr<ovt::RtpMediumConnection>& connection = media[phone];
         const ovt::PackedAddress remote = remoteFor(phone, round);
         relay.setRemoteAddress(*connection, ovt::packedIp(remote), ovt::packedPort(remote), 0);
         relay.setLocalRtcpPort(*connection, net(static_cast<std::uint16_t>(phones[phone]->port() + 1)));
         const ovt::RtpMediumConnection before = *connection;
         relay.resetMapping(connection, round % 3 == 0 ? 0 : ip("127.0.0.1"), net(phones[phone]->port()));
         relay.registerLocalMedia(connection, callId);
         relay.clearPartner(*connection);
         relay.restoreAddresses(*connection, before);
         EXPECT_FALSE(connection->text().empty());

         resip::Data toPhone = "RTP0";
         const std::string rtp = payload(20);
         ovt::appendPackedRtpBlock(toPhone, connection->localKey(), rtp.data(), rtp.size());
         relay.sendRtpToLocal(toPhone);
         if ((round + static_cast<int>(phone)) % 4 == 0)
         {
            relay.unregisterMedia(connection);
         }
      }
      relay.flushRtp();
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }

   stop = true;
   streams.join();
   rtpThread.join();
   drain();
   EXPECT_GT(blocks, 0u) << "the RTP thread relayed nothing, so nothing raced";
   EXPECT_EQ(strangers, 0u) << "blocks carried an address no connection held";
   EXPECT_EQ(badLengths, 0u);
}

}  // namespace
