// RtpSocket against real UDP sockets on 127.0.0.1: binding, the mapping table, which connection takes
// a phone's datagram (exact match, learnt port, unregistered source, the mapping dump), the size
// limits of a received datagram, the flush edge of `rtpOut`, sending to a phone and the local address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "BridgeTestAccess.h"
#include "MediaTestKit.h"
#include "bridge/media/PackedRtp.h"
#include "resip/rutil/DnsUtil.h"
#include "resip/rutil/ResipClock.h"
#include "support/DescriptorLimit.h"
#include "support/LogCapture.h"

namespace
{
using mediatest::connection;
using mediatest::ip;
using mediatest::net;
using mediatest::payload;
using mediatest::UdpPeer;

class RtpSocketTest : public ::testing::Test
{
 protected:
   RtpSocketTest()
       : log(resip::Log::Stack), bridge(mediatest::makeBridge()), relay(ovt::BridgeTestAccess::media(*bridge))
   {
      mediatest::addRtpSockets(*bridge, 1);
   }

   ovt::RtpSocket& socket() { return mediaprobe::rtpSockets(*bridge).front(); }
   std::string tag() { return "{RS:" + std::to_string(socket().port()) + "}"; }

   // The phone sends, the socket reads it as the RTP thread would.
   void deliver(const UdpPeer& phone, const std::string& datagram)
   {
      phone.sendTo(socket().port(), datagram);
      resip::FdSet readSet;
      ASSERT_TRUE(mediatest::waitReadable(socket(), readSet));
      relay.receive(socket(), readSet);
   }

   static sockaddr_in addressOf(const UdpPeer& phone)
   {
      return ovt::toSockaddr(ovt::packAddress(net(phone.port()), ip("127.0.0.1")));
   }

   // The block the socket packs for a datagram toward 10.0.0.7:5004.
   static std::string blockFor(const std::string& datagram)
   {
      resip::Data block;
      ovt::appendPackedRtpBlock(block, ovt::packAddress(net(5004), ip("10.0.0.7")), datagram.data(), datagram.size());
      return block.str();
   }

   tunneltest::LogCapture log;
   std::unique_ptr<ovt::Bridge> bridge;
   ovt::MediaRelay& relay;
};

TEST_F(RtpSocketTest, BindsAndLogsItsAddress)
{
   EXPECT_TRUE(socket().isOpen());
   EXPECT_NE(socket().port(), 0);
   EXPECT_EQ(ovt::RtpSocketTestAccess::boundAddress(socket()).sin_addr.s_addr, htonl(INADDR_ANY));
   EXPECT_TRUE(log.has("NOTICE", "RTP socket " + std::to_string(socket().getSock()) + " is bound to 0.0.0.0:" +
                                     std::to_string(socket().port())))
      << log.text();
}

// A burst from the phones must wait in the socket while the RTP thread is busy: the socket asks for a
// buffer that holds one, and says so when the system gives it less.
TEST_F(RtpSocketTest, TheReceiveBufferHoldsABurstOrItsCapIsLogged)
{
   int size = 0;
   socklen_t length = sizeof(size);
   ASSERT_EQ(::getsockopt(socket().getSock(), SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
   if (size >= ovt::RtpSocket::ReceiveBufferBytes)
   {
      EXPECT_EQ(log.countStarting("RTP socket receive buffer is capped"), 0u) << log.text();
      return;
   }
   EXPECT_TRUE(log.has("WARNING", "RTP socket receive buffer is capped at " + std::to_string(size) +
                                      " bytes, asked for " + std::to_string(ovt::RtpSocket::ReceiveBufferBytes)))
      << log.text();
}

TEST_F(RtpSocketTest, ATakenPortFailsAndTheSocketCanBeBoundAgain)
{
   const std::uint16_t taken = socket().port();
   ovt::RtpSocket second;
   EXPECT_FALSE(second.init(relay, taken));
   EXPECT_TRUE(log.has("ERR", "Can not bind RTP socket to 0.0.0.0:" + std::to_string(taken) + "; error " +
                                  std::to_string(EADDRINUSE)))
      << log.text();
   EXPECT_TRUE(second.isOpen()) << "the socket of a failed bind stays until the next init";
   EXPECT_EQ(second.port(), 0);
   EXPECT_TRUE(second.init(relay, 0));
   EXPECT_NE(second.port(), 0);
   second.close();
   EXPECT_FALSE(second.isOpen());
}

TEST_F(RtpSocketTest, ASocketTheSystemRefusesIsReportedAsAFailedInit)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own while the limit is down";
#endif
   // With the descriptor limit at 3 no new socket can be made; the library throws, init catches.
   rlimit saved{};
   ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
   rlimit tight = saved;
   tight.rlim_cur = 3;
   ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
   ovt::RtpSocket refused;
   const bool bound = refused.init(relay, 0);
   ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
   EXPECT_FALSE(bound);
   EXPECT_FALSE(refused.isOpen());
   EXPECT_TRUE(log.has("ERR", "Can not create RTP socket: Too many open files")) << log.text();
   EXPECT_EQ(refused.getCreateError(), EMFILE);
}

// Out of descriptors no port would do: the pool stops at the first socket the system will not make,
// says why and with how many, and tries no further ports.
TEST_F(RtpSocketTest, ThePoolStopsWhereTheSystemMakesNoMoreSockets)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own while the limit is down";
#endif
   const std::unique_ptr<ovt::Bridge> fresh = mediatest::makeBridge();
   ovt::MediaRelay& pool = ovt::BridgeTestAccess::media(*fresh);
   bool bound = false;
   {
      const tunneltest::DescriptorLimit threeLeft(3);
      ASSERT_TRUE(threeLeft.active());
      bound = pool.bindSockets(32);
   }
   EXPECT_TRUE(bound);
   EXPECT_EQ(mediaprobe::rtpSockets(*fresh).size(), 3u);
   EXPECT_TRUE(log.has("ERR", "RTP sockets stop at 3 of 32: no socket can be created (Too many open files)"))
      << log.text();
   EXPECT_EQ(log.count("Can not create RTP socket: Too many open files"), 1u) << log.text();
   EXPECT_EQ(log.countStarting("Can not bind RTP socket"), 0u) << log.text();
}

TEST_F(RtpSocketTest, AddingAndRemovingMappingsKeepsEntriesPerConnection)
{
   const auto first = connection("127.0.0.1", 4000);
   const auto second = connection("127.0.0.1", 4002);
   socket().addMapping(first);
   socket().addMapping(second);
   socket().addMapping(first);
   ASSERT_EQ(socket().getMappings().size(), 3u);
   const std::string added = "[RTPMap] " + tag() + "Media connection mapping [100007f -> " + first->text().str() + "] is added";
   EXPECT_EQ(log.count(added), 2u) << log.text();

   socket().removeMapping(first);
   EXPECT_TRUE(log.has("DEBUG", "[RTPMap] " + tag() + "Media connection mapping [100007f -> " + first->text().str() +
                                    "] is removed"));
   std::vector<std::shared_ptr<ovt::RtpMediumConnection>> left;
   for (const auto& entry : socket().getMappings())
   {
      left.push_back(entry.second);
   }
   EXPECT_EQ(left, (std::vector<std::shared_ptr<ovt::RtpMediumConnection>>{second, first}))
      << "the first entry of that connection goes; equal keys keep their order";

   const std::size_t linesBefore = log.lines().size();
   socket().removeMapping(connection("127.0.0.1", 4000));
   EXPECT_EQ(socket().getMappings().size(), 2u);
   EXPECT_EQ(log.lines().size(), linesBefore) << "a connection that is not in the table: nothing, no line";
}

TEST_F(RtpSocketTest, ADatagramFromTheRegisteredPortIsPackedForTheTunnelSide)
{
   UdpPeer phone;
   const auto media = connection("127.0.0.1", phone.port());
   socket().addMapping(media);
   const std::string rtp = payload(160);
   deliver(phone, rtp);
   const std::string expectedHeader = std::string("\xa8\x00\x13\x8c\x0a\x00\x00\x07", 8);
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0" + expectedHeader + rtp);
   EXPECT_EQ(media->getActualPort(), 0) << "an exact match learns nothing";
   EXPECT_EQ(log.countStarting("Actual RTP port"), 0u);
}

TEST_F(RtpSocketTest, TheFirstDatagramFromANewPortTeachesTheActualPortOnce)
{
   UdpPeer phone;
   UdpPeer thirdPort;
   const auto media = connection("127.0.0.1", 4000);
   socket().addMapping(media);
   const std::string before = media->text().str();

   deliver(phone, "one");
   EXPECT_EQ(media->getActualPort(), net(phone.port()));
   EXPECT_TRUE(log.has("INFO", "Actual RTP port for " + before + " is set to " + std::to_string(phone.port())))
      << log.text();
   deliver(phone, "two");
   EXPECT_EQ(log.countStarting("Actual RTP port"), 1u);
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0" + blockFor("one") + blockFor("two"));

   deliver(thirdPort, "three");
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0" + blockFor("one") + blockFor("two"))
      << "a third port is unregistered";
   EXPECT_TRUE(log.has("WARNING", "RTP socket at 0.0.0.0:" + std::to_string(socket().port()) +
                                      " has received 5 bytes from 127.0.0.1:" + std::to_string(thirdPort.port()) +
                                      " which is not registered as a source"))
      << log.text();
}

TEST_F(RtpSocketTest, AnExactMatchWinsOverAnEarlierConnectionStillLearning)
{
   UdpPeer secondsPhone;
   UdpPeer newPort;
   const auto first = connection("127.0.0.1", 4000, "10.0.0.1", 6000);
   const auto second = connection("127.0.0.1", secondsPhone.port(), "10.0.0.2", 6002);
   socket().addMapping(first);
   socket().addMapping(second);

   deliver(secondsPhone, "x");
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).substr(4, 8).str(), std::string("\x09\x00\x17\x72\x0a\x00\x00\x02", 8));
   EXPECT_EQ(first->getActualPort(), 0);

   mediaprobe::rtpOut(*bridge) = "RTP0";
   deliver(newPort, "y");
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).substr(4, 8).str(), std::string("\x09\x00\x17\x70\x0a\x00\x00\x01", 8));
   EXPECT_EQ(first->getActualPort(), net(newPort.port())) << "a new port goes to the first connection still learning";
}

// Several calls of one address (a gateway, soft phones on one host): a stream that has heard from its
// SDP port is settled, so a new port of that address belongs to a stream still waiting for its phone.
TEST_F(RtpSocketTest, AConnectionThatHeardFromItsSdpPortLearnsNoOtherPort)
{
   UdpPeer settledPhone;
   UdpPeer earlySender;
   const auto settled = connection("127.0.0.1", settledPhone.port(), "10.0.0.1", 6000);
   const auto waiting = connection("127.0.0.1", 0, "10.0.0.2", 6002);
   socket().addMapping(settled);
   socket().addMapping(waiting);

   deliver(settledPhone, "a");
   mediaprobe::rtpOut(*bridge) = "RTP0";
   deliver(earlySender, "b");
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).substr(4, 8).str(), std::string("\x09\x00\x17\x72\x0a\x00\x00\x02", 8))
      << "the early sender's datagram goes out as the waiting stream's";
   EXPECT_EQ(settled->getActualPort(), 0);
   EXPECT_EQ(waiting->getActualPort(), net(earlySender.port()));

   // Once its address moves (the phone's SDP came), a stream learns again until it hears from it.
   UdpPeer otherPort;
   relay.resetMapping(settled, ip("127.0.0.1"), net(4000));
   mediaprobe::rtpOut(*bridge) = "RTP0";
   deliver(otherPort, "c");
   EXPECT_EQ(settled->getActualPort(), net(otherPort.port())) << "learning still works where it is unambiguous";
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).substr(4, 8).str(), std::string("\x09\x00\x17\x70\x0a\x00\x00\x01", 8));
}

TEST_F(RtpSocketTest, ALearntConnectionNeverTakesAnotherPort)
{
   UdpPeer phone;
   const auto media = connection("127.0.0.1", 4000);
   ovt::RtpMediumConnectionTestAccess::setActualPort(*media, net(4002));
   socket().addMapping(media);
   deliver(phone, "late");
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0");
   EXPECT_EQ(media->getActualPort(), net(4002));
   EXPECT_EQ(log.countStarting("RTP socket at "), 1u);
}

TEST_F(RtpSocketTest, DatagramSizesUpToWhatABlockCarriesArePackedLongerOnesDropped)
{
   UdpPeer phone;
   socket().addMapping(connection("127.0.0.1", phone.port()));
   const std::string tooLong = "RTP socket at 0.0.0.0:" + std::to_string(socket().port()) + " has received ";
   const std::string readError =
      "Error reading from RTP socket " + std::to_string(socket().getSock()) + ", " + tag() + ": error " +
      std::to_string(EMSGSIZE);
   // A packed datagram this long fills more than 1000 bytes, so it leaves at once.
   // The first of each kind is written; the next within ten seconds is only counted.
   const struct
   {
      std::size_t length;
      bool packed;
      std::string line;
      bool written;
   } cases[] = {
      {2039, true, "Sending 2051 bytes of RTP to tunnel", true},
      {2040, false, tooLong + "2040 bytes from 127.0.0.1:" + std::to_string(phone.port()) +
                       ", more than a packed RTP block can carry; dropped", true},
      {2048, false, tooLong + "2048 bytes from 127.0.0.1:" + std::to_string(phone.port()) +
                       ", more than a packed RTP block can carry; dropped", false},
      {2049, false, readError, true},
      {9000, false, readError, false},
   };
   for (const auto& c : cases)
   {
      const std::size_t linesBefore = log.count(c.line);
      const std::size_t flushesBefore = log.countStarting("Sending ");
      deliver(phone, payload(c.length));
      EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0") << c.length;
      EXPECT_EQ(log.count(c.line), linesBefore + (c.written ? 1 : 0)) << c.length << "\n" << log.text();
      EXPECT_EQ(log.countStarting("Sending "), flushesBefore + (c.packed ? 1 : 0)) << c.length;
   }
   // Nothing of a cut datagram is left behind to be read as a datagram of its own.
   resip::FdSet readSet;
   EXPECT_FALSE(mediatest::waitReadable(socket(), readSet, 50));
}

TEST_F(RtpSocketTest, ThePacketGoesToTheTunnelOnceItExceedsAThousandBytes)
{
   UdpPeer phone;
   socket().addMapping(connection("127.0.0.1", phone.port()));
   // Tag (4) + header (8) + 988 = 1000 bytes: still pending.
   deliver(phone, payload(988));
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).size(), 1000u);
   EXPECT_EQ(log.countStarting("Sending "), 0u);

   mediaprobe::rtpOut(*bridge) = "RTP0";
   deliver(phone, payload(989));
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0") << "1001 bytes are handed over at once";
   EXPECT_TRUE(log.has("DEBUG", "Sending 1001 bytes of RTP to tunnel")) << log.text();
}

// A busy socket holds several datagrams when the RTP thread comes to it: one pass packs them all, in
// arrival order, and the packet still goes to the tunnel as soon as it exceeds a thousand bytes.
TEST_F(RtpSocketTest, OnePassPacksEveryWaitingDatagramInArrivalOrder)
{
   UdpPeer phone;
   socket().addMapping(connection("127.0.0.1", phone.port()));
   std::vector<std::string> datagrams;
   for (char mark = 'a'; mark <= 'e'; ++mark)
   {
      datagrams.push_back(std::string(300, mark));
      phone.sendTo(socket().port(), datagrams.back());
   }
   resip::FdSet readSet;
   ASSERT_TRUE(mediatest::waitReadable(socket(), readSet));
   relay.receive(socket(), readSet);
   // Four blocks of 308 bytes make 1236 with the tag: handed over; the fifth waits for the next flush.
   EXPECT_TRUE(log.has("DEBUG", "Sending 1236 bytes of RTP to tunnel")) << log.text();
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0" + blockFor(datagrams[4]));
   resip::FdSet again;
   EXPECT_FALSE(mediatest::waitReadable(socket(), again)) << "nothing is left in the socket";
}

TEST_F(RtpSocketTest, ASocketNotInTheReadSetReadsNothing)
{
   UdpPeer phone;
   socket().addMapping(connection("127.0.0.1", phone.port()));
   phone.sendTo(socket().port(), "waiting");
   resip::FdSet emptySet;
   relay.receive(socket(), emptySet);
   EXPECT_EQ(mediaprobe::rtpOut(*bridge).str(), "RTP0");
   resip::FdSet readSet;
   EXPECT_TRUE(mediatest::waitReadable(socket(), readSet)) << "the datagram is still there";
}

// With DEBUG on, the first unregistered datagram of a socket and then every 101st is followed by a
// dump of the mapping table.
TEST_F(RtpSocketTest, UnregisteredDatagramsDumpTheTableAfterTheFirstAndEveryHundredAndFirst)
{
   UdpPeer stranger;
   socket().addMapping(connection("10.0.0.1", 4000));
   const auto dumps = [this] { return log.countStarting("Mapping for "); };
   deliver(stranger, "1");
   EXPECT_EQ(dumps(), 1u);
   EXPECT_EQ(ovt::RtpSocketTestAccess::dumpCountdown(socket()), 100);
   for (int index = 2; index <= 101; ++index)
   {
      deliver(stranger, "n");
   }
   EXPECT_EQ(dumps(), 1u);
   deliver(stranger, "102nd");
   EXPECT_EQ(dumps(), 2u);
   EXPECT_EQ(log.countStarting("RTP socket at "), 1u) << "one sender is named once";
}

// A sender nobody registered: named at its first datagram, then one count per ten seconds for the
// socket, however many datagrams and senders; a registered phone's media is packed meanwhile.
TEST_F(RtpSocketTest, UnregisteredSendersAreNamedOnceThenCountedEveryTenSeconds)
{
   UdpPeer phone;
   UdpPeer first;
   UdpPeer second;
   // Its port is known: a stranger on the same host is not taken for the phone's actual port.
   const auto media = connection("127.0.0.1", phone.port());
   ovt::RtpMediumConnectionTestAccess::setActualPort(*media, net(phone.port()));
   socket().addMapping(media);
   const std::string prefix = "RTP socket at 0.0.0.0:" + std::to_string(socket().port()) + " has received ";
   const auto from = [&](const UdpPeer& peer, int bytes) {
      return prefix + std::to_string(bytes) + " bytes from 127.0.0.1:" + std::to_string(peer.port()) +
             " which is not registered as a source";
   };
   for (int round = 0; round < 200; ++round)
   {
      deliver(first, "flood");
      deliver(second, "other");
   }
   deliver(phone, "voice");
   EXPECT_EQ(log.countStarting(prefix), 2u) << log.text();
   EXPECT_EQ(log.count(from(first, 5)), 1u);
   EXPECT_EQ(log.count(from(second, 5)), 1u);
   EXPECT_NE(mediaprobe::rtpOut(*bridge).str().find("voice"), std::string::npos) << "the phone's media was not packed";

   resip::ResipClock::setOffsetForTesting(11 * 1000 * 1000);
   deliver(first, "later!");
   resip::ResipClock::setOffsetForTesting(0);
   EXPECT_EQ(log.countStarting(prefix), 3u);
   EXPECT_EQ(log.count(from(first, 6) + " (398 more in the last 11 s)"), 1u) << log.text();
}

TEST(RtpSocketDump, NoDumpAndNoCountdownWithoutDebug)
{
   tunneltest::LogCapture log(resip::Log::Info);
   const auto bridge = mediatest::makeBridge();
   mediatest::addRtpSockets(*bridge, 1);
   ovt::RtpSocket& socket = mediaprobe::rtpSockets(*bridge).front();
   UdpPeer stranger;
   stranger.sendTo(socket.port(), "x");
   resip::FdSet readSet;
   ASSERT_TRUE(mediatest::waitReadable(socket, readSet));
   ovt::BridgeTestAccess::media(*bridge).receive(socket, readSet);
   EXPECT_EQ(log.countStarting("RTP socket at "), 1u);
   EXPECT_EQ(log.countStarting("Mapping for "), 0u);
   EXPECT_EQ(ovt::RtpSocketTestAccess::dumpCountdown(socket), 0);
}

TEST_F(RtpSocketTest, TheDumpMarksTheEntriesOfTheSourceAddress)
{
   UdpPeer stranger;
   // An entry of 127.0.0.1 that will not take the datagram: learnt on another port.
   auto learnt = connection("127.0.0.1", 4002);
   ovt::RtpMediumConnectionTestAccess::setActualPort(*learnt, net(4003));
   const auto below = connection("10.0.0.1", 4004);
   const auto above = connection("200.0.0.1", 4006);
   // 127.0.0.2 reads as 0x0200007f: the table puts it after 200.0.0.1 (0x010000c8).
   const auto last = connection("127.0.0.2", 4000);
   const std::string belowLine = "  # 100000a ==> mc{ 10.0.0.1:4004 <=> 10.0.0.7:5004 }";
   const std::string learntLine = "  # 100007f ==> mc{ 127.0.0.1:4002(4003) <=> 10.0.0.7:5004 }";
   const std::string aboveLine = "  # 10000c8 ==> mc{ 200.0.0.1:4006 <=> 10.0.0.7:5004 }";
   const std::string lastLine = "  # 200007f ==> mc{ 127.0.0.2:4000 <=> 10.0.0.7:5004 }";
   const struct
   {
      const char* name;
      std::vector<std::shared_ptr<ovt::RtpMediumConnection>> entries;
      std::vector<std::string> dump;
   } cases[] = {
      {"entries below, at and above the source",
       {last, learnt, below, above},
       {belowLine, " >>> 100007f", learntLine, " <<< ", aboveLine, lastLine}},
      {"both markers before the same entry", {above, below}, {belowLine, " >>> 100007f", " <<< ", aboveLine}},
      {"every entry below: no marker at the end", {below}, {belowLine}},
      {"the source's entries last: no closing marker", {learnt, below}, {belowLine, " >>> 100007f", learntLine}},
   };
   for (const auto& c : cases)
   {
      tunneltest::LogCapture caseLog(resip::Log::Debug);
      ovt::RtpSocketTestAccess::mappings(socket()).clear();
      ovt::RtpSocketTestAccess::dumpCountdown(socket()) = 0;
      for (const auto& entry : c.entries)
      {
         socket().addMapping(entry);
      }
      deliver(stranger, "x");

      const std::string heading =
         "Mapping for " + tag() + "; looking up for 127.0.0.1:" + std::to_string(stranger.port());
      const std::vector<std::string> messages = caseLog.messages();
      const auto first = std::find(messages.begin(), messages.end(), heading);
      ASSERT_NE(first, messages.end()) << c.name << "\n" << caseLog.text();
      const std::vector<std::string> dump(first + 1, messages.end());
      EXPECT_EQ(dump, c.dump) << c.name << "\n" << caseLog.text();
   }
}

TEST_F(RtpSocketTest, SendsADatagramToAPhone)
{
   UdpPeer phone;
   const sockaddr_in destination = addressOf(phone);
   const std::string rtp = payload(172);
   socket().sendTo(resip::Data(rtp), destination);
   std::string received;
   ASSERT_TRUE(phone.receive(received));
   EXPECT_EQ(received, rtp);
   EXPECT_TRUE(log.has("DEBUG", "Local RTP sent 172 bytes (of 172 bytes) to 127.0.0.1:" + std::to_string(phone.port())))
      << log.text();
}

TEST_F(RtpSocketTest, AFailedSendIsLoggedWithADumpAndLosesOnlyThatDatagram)
{
   UdpPeer phone;
   const sockaddr_in destination = addressOf(phone);
   // Longer than any UDP datagram: the system refuses it before anything leaves.
   socket().sendTo(resip::Data(payload(70000)), destination);
   EXPECT_TRUE(log.has("ERR", "RTP socket error (" + std::to_string(EMSGSIZE) + ") while sending packet to 127.0.0.1:" +
                                  std::to_string(phone.port())))
      << log.text();
   EXPECT_EQ(log.countStarting("Dump:"), 1u);
   EXPECT_TRUE(log.contains("0000: 61 62 63 64 "));

   socket().sendTo(resip::Data("next"), destination);
   std::string received;
   ASSERT_TRUE(phone.receive(received));
   EXPECT_EQ(received, "next");
}

// A packet's datagrams for one socket leave several at a time; one the system refuses in the middle of
// a batch is reported alone, and those after it still go, in order.
TEST_F(RtpSocketTest, DatagramsSentTogetherKeepTheirOrderAndLoseOnlyTheOneRefused)
{
   UdpPeer phone;
   const sockaddr_in destination = addressOf(phone);
   constexpr std::size_t Count = 40;
   constexpr std::size_t Refused = 20;
   std::vector<std::string> texts;
   for (std::size_t index = 0; index < Count; ++index)
   {
      texts.push_back(index == Refused ? payload(70000) : "datagram " + std::to_string(index));
   }
   std::vector<ovt::RtpSocket::OutgoingDatagram> datagrams;
   for (const std::string& text : texts)
   {
      datagrams.push_back(ovt::RtpSocket::OutgoingDatagram{text.data(), text.size(), destination});
   }
   socket().sendAll(datagrams.data(), datagrams.size());

   for (std::size_t index = 0; index < Count; ++index)
   {
      if (index == Refused)
      {
         continue;
      }
      std::string received;
      ASSERT_TRUE(phone.receive(received)) << "datagram " << index << " did not come";
      EXPECT_EQ(received, texts[index]);
   }
   EXPECT_EQ(log.countStarting("RTP socket error (" + std::to_string(EMSGSIZE) + ") while sending packet to "), 1u)
      << log.text();
   EXPECT_EQ(log.countStarting("Local RTP sent "), Count - 1);
}

TEST_F(RtpSocketTest, TheLocalAddressTowardLoopbackIsLoopback)
{
   EXPECT_EQ(socket().localAddressFor("127.0.0.1"), "127.0.0.1");
   EXPECT_EQ(log.countStarting("Source address for destination 127.0.0.1 is 127.0.0.1:"), 1u) << log.text();
}

TEST_F(RtpSocketTest, ADestinationTheProbeCannotUseFallsBackToTheHostName)
{
   const resip::Data address = socket().localAddressFor("not-an-address");
   EXPECT_TRUE(resip::DnsUtil::isIpV4Address(address)) << address;
   EXPECT_EQ(log.countStarting("Source address for destination"), 0u);
   EXPECT_EQ(log.countStarting("Local hostname is ["), 1u) << log.text();
   const bool resolved = log.countStarting("Local address is ") == 1;
   const bool refused = log.countStarting("Can't resolve ") == 1;
   EXPECT_TRUE(resolved != refused) << log.text();
   if (refused)
   {
      EXPECT_EQ(address, "0.0.0.0");
   }
}

}  // namespace
