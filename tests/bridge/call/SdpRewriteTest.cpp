// Learning the media addresses of both sides' SDP and rewriting the tunnel side's SDP for the phone:
// addresses and RTCP ports, m= lines paired with connections by position, the session c= line
// rewritten once, loopback partners, a stream that gets no RTP socket, declined streams (port 0),
// and an SDP for the phone that stays valid whatever shape the tunnel side's had.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallTestSupport.h"
#include "MediaRelayInspector.h"
#include "RtpMediumConnectionTestAccess.h"
#include "bridge/media/PackedAddress.h"

namespace
{

using calltest::parsedSdp;
using resip::SdpContents;

// Parses a dotted IPv4 text into the 32-bit value inet_pton stores, which is in network byte
// order, the same order the connection getters report, so comparisons need no conversion.
std::uint32_t ip(const char* dotted)
{
   in_addr address{};
   inet_pton(AF_INET, dotted, &address);
   return address.s_addr;
}

// One m= line of a test SDP together with the lines that follow it inside that medium.
struct Stream
{
   std::string line;                 // "audio 40000 RTP/AVP 0"
   std::vector<std::string> extras;  // c= and a= lines of the medium, whole
};

// An SDP body with an optional session c= address, session a= lines and the given m= lines.
std::string sdpText(const std::string& sessionAddress, const std::vector<Stream>& streams,
                    const std::vector<std::string>& sessionExtras = {})
{
   // The session c= line goes before t= and the session a= lines after it, which is the order SDP
   // requires. An empty sessionAddress leaves the session without c=, so a stream without its own
   // c= has no address at all.
   std::string text = "v=0\r\no=- 1 1 IN IP4 10.0.0.5\r\ns=-\r\n";
   if (!sessionAddress.empty())
   {
      text += "c=IN IP4 " + sessionAddress + "\r\n";
   }
   text += "t=0 0\r\n";
   for (const std::string& extra : sessionExtras)
   {
      text += extra + "\r\n";
   }
   for (const Stream& stream : streams)
   {
      text += "m=" + stream.line + "\r\n";
      for (const std::string& extra : stream.extras)
      {
         text += extra + "\r\n";
      }
   }
   return text;
}

// Copies the session's media into a vector so tests can index streams by position, the same way
// connections are paired with m= lines.
std::vector<SdpContents::Session::Medium> mediaOf(const SdpContents& sdp)
{
   return {sdp.session().media().begin(), sdp.session().media().end()};
}

// Fixture for one call session. Its constructor adds a loopback RTP socket to the bridge, which
// the tests rely on when two streams must each get a distinct socket.
class SdpRewriteTest : public ::testing::Test, public calltest::SessionFixture
{
 protected:
   SdpRewriteTest() { calltest::addLoopbackRtpSocket(*bridge); }

   // Feeds an SDP as the phone side's. The local copy is discarded, so only the learned connection
   // state matters to callers.
   void phoneSdp(const std::string& text)
   {
      SdpContents sdp = parsedSdp(text);
      session->processLocalSdp(sdp);
   }
   // Feeds an SDP as the tunnel side's. processRemoteSdp rewrites the body in place, so the
   // returned copy is what the phone would be sent.
   SdpContents tunnelSdp(const std::string& text)
   {
      SdpContents sdp = parsedSdp(text);
      session->processRemoteSdp(sdp, "127.0.0.20");
      return sdp;
   }
   // at() throws on a missing index, so a stream that never got a connection fails the test
   // instead of reading past the vector.
   ovt::RtpMediumConnection& connection(std::size_t index) { return *session->media.at(index); }
};

// One RTCP case: which side sends the SDP, the m= line, an optional medium-level and an optional
// session-level a=rtcp line, and the port expected. An expected value of 0 means no RTCP port was
// taken.
struct RtcpRow
{
   bool fromPhone;
   const char* media;  // the m= line
   const char* mediumRtcp;
   const char* sessionRtcp;
   std::uint16_t expected;  // host order
};

// A medium a=rtcp beats the session's, so 50005 wins over 50007. Without an attribute the port
// above RTP is used, so 40000 gives 40001. Feedback profiles and the lowercase profile get 0, as
// does an unparsable attribute. A phone stream on port 0 still yields 0+1 = 1, while a declined
// tunnel stream yields 0.
TEST_F(SdpRewriteTest, RtcpPortComesFromTheAttributeOrThePortAboveForPlainRtpProfilesOnly)
{
   const RtcpRow rows[] = {
      {true, "audio 40000 RTP/AVP 0", "", "", 40001},
      {true, "audio 40000 RTP/SAVP 0", "", "", 40001},
      {true, "audio 40000 RTP/AVP 0", "a=rtcp:50001 IN IP4 127.0.0.20", "", 50001},
      {true, "audio 40000 RTP/AVP 0", "", "a=rtcp:50003", 50003},
      {true, "audio 40000 RTP/AVP 0", "a=rtcp:50005", "a=rtcp:50007", 50005},
      {true, "audio 40000 RTP/AVPF 0", "a=rtcp:50009", "", 0},
      {true, "audio 40000 RTP/SAVPF 0", "", "", 0},
      {true, "audio 40000 rtp/avp 0", "", "", 0},
      {true, "audio 40000 RTP/AVP 0", "a=rtcp:junk", "", 0},
      {true, "audio 0 RTP/AVP 0", "", "", 1},
      {false, "audio 30000 RTP/AVP 8", "", "", 30001},
      {false, "audio 30000 RTP/AVP 8", "a=rtcp:30011", "", 30011},
      {false, "audio 0 RTP/AVP 8", "", "", 0},
      {false, "audio 30000 RTP/AVPF 8", "", "", 0},
   };
   // Each row rebuilds a one-stream SDP and clears the session's media first, so connection(0) is
   // always this row's stream, never one left over from the row before.
   for (const RtcpRow& row : rows)
   {
      Stream stream{row.media, {}};
      if (*row.mediumRtcp != '\0')
      {
         stream.extras.push_back(row.mediumRtcp);
      }
      std::vector<std::string> sessionExtras;
      if (*row.sessionRtcp != '\0')
      {
         sessionExtras.push_back(row.sessionRtcp);
      }
      const std::string text = sdpText("127.0.0.20", {stream}, sessionExtras);
      session->media.clear();
      if (row.fromPhone)
      {
         phoneSdp(text);
      }
      else
      {
         tunnelSdp(text);
      }
      // The phone side fills the local RTCP port and the tunnel side the remote one. Both are
      // stored in network order, hence ntohs before comparing with the host-order expectation.
      const std::uint16_t rtcp = row.fromPhone ? connection(0).getLocalRtcpPort() : connection(0).getRemoteRtcpPort();
      EXPECT_EQ(row.expected, ntohs(rtcp)) << (row.fromPhone ? "phone: " : "tunnel: ") << row.media << " "
                                           << row.mediumRtcp << " " << row.sessionRtcp;
   }
}

// Shows the fallback per side: a stream's own c= line overrides the session's, and a stream
// without one takes the session address.
TEST_F(SdpRewriteTest, EachStreamTakesItsOwnConnectionLineOrElseTheSessions)
{
   phoneSdp(sdpText("127.0.0.20",
                    {{"audio 40000 RTP/AVP 0", {}}, {"video 40002 RTP/AVP 96", {"c=IN IP4 127.0.0.21"}}}));
   ASSERT_EQ(2u, session->media.size());
   EXPECT_EQ(ip("127.0.0.20"), connection(0).getLocalIp());
   EXPECT_EQ(htons(40000), connection(0).getLocalPort());
   EXPECT_EQ(ip("127.0.0.21"), connection(1).getLocalIp());
   EXPECT_EQ(htons(40002), connection(1).getLocalPort());

   tunnelSdp(sdpText("10.0.0.5", {{"audio 30000 RTP/AVP 8", {"c=IN IP4 10.0.0.6"}}, {"video 30002 RTP/AVP 96", {}}}));
   EXPECT_EQ(ip("10.0.0.6"), connection(0).getRemoteIp());
   EXPECT_EQ(htons(30000), connection(0).getRemotePort());
   EXPECT_EQ(ip("10.0.0.5"), connection(1).getRemoteIp());
   EXPECT_EQ(htons(30002), connection(1).getRemotePort());
}

TEST_F(SdpRewriteTest, AnAddressThatIsNoIpv4KeepsThePhonesAndZeroesTheTunnels)
{
   phoneSdp(sdpText("127.0.0.20", {{"audio 40000 RTP/AVP 0", {}}}));
   phoneSdp(sdpText("phone.example", {{"audio 40010 RTP/AVP 0", {}}}));
   EXPECT_EQ(ip("127.0.0.20"), connection(0).getLocalIp());
   EXPECT_EQ(htons(40010), connection(0).getLocalPort());
   EXPECT_EQ(1u, log.countStarting("Assuming local IP:port as 127.0.0.20:40010")) << log.text();

   tunnelSdp(sdpText("10.0.0.5", {{"audio 30000 RTP/AVP 8", {}}}));
   tunnelSdp(sdpText("pbx.example", {{"audio 30000 RTP/AVP 8", {}}}));
   EXPECT_EQ(0u, connection(0).getRemoteIp());
}

// Shrinks a three-stream SDP to two, from either side. Connections are matched by position, so the
// first two survive unchanged and the third is unregistered.
TEST_F(SdpRewriteTest, StreamsBeyondTheLastMLineAreUnregisteredAndDropped)
{
   const std::string three = sdpText("127.0.0.20", {{"audio 40000 RTP/AVP 0", {}}, {"video 40002 RTP/AVP 96", {}},
                                                    {"text 40004 RTP/AVP 98", {}}});
   const std::string two = sdpText("127.0.0.20", {{"audio 40000 RTP/AVP 0", {}}, {"video 40002 RTP/AVP 96", {}}});
   for (const bool fromPhone : {true, false})
   {
      session->media.clear();
      phoneSdp(three);
      ASSERT_EQ(3u, session->media.size());
      // Copying the shared pointers keeps the third connection alive after the session drops it,
      // so its socket can still be checked.
      const std::vector<std::shared_ptr<ovt::RtpMediumConnection>> before = session->media;
      ASSERT_NE(nullptr, before[2]->getSocket());
      if (fromPhone)
      {
         phoneSdp(two);
      }
      else
      {
         tunnelSdp(two);
      }
      const char* side = fromPhone ? "phone" : "tunnel";
      ASSERT_EQ(2u, session->media.size()) << side;
      // Paired by position: the first two connections carry on.
      EXPECT_EQ(before[0], session->media[0]) << side;
      EXPECT_EQ(before[1], session->media[1]) << side;
      EXPECT_NE(nullptr, before[1]->getSocket()) << side;
      EXPECT_EQ(nullptr, before[2]->getSocket()) << side << ": the third stream is unregistered";
      EXPECT_EQ(0u, mediaprobe::localMedia(*bridge).count(ovt::packAddress(htons(40004), ip("127.0.0.20")))) << side;
   }
}

TEST_F(SdpRewriteTest, TunnelAnswerPointsThePhoneAtTheBridgeWithTheSessionLineRewrittenOnce)
{
   phoneSdp(sdpText("127.0.0.20", {{"audio 40000 RTP/AVP 0", {}}, {"video 40002 RTP/AVP 96", {}}}));
   SdpContents answer = tunnelSdp(sdpText("10.0.0.5", {{"audio 30000 RTP/AVP 0", {}}, {"video 30002 RTP/AVP 96", {}}}));

   EXPECT_EQ("127.0.0.1", std::string(answer.session().connection().getAddress().c_str()));
   EXPECT_EQ(1u, log.count("Session connection address is set to: 127.0.0.1")) << log.text();
   const auto media = mediaOf(answer);
   ASSERT_EQ(2u, media.size());
   ASSERT_NE(nullptr, connection(0).getSocket());
   ASSERT_NE(nullptr, connection(1).getSocket());
   EXPECT_NE(connection(0).getSocket(), connection(1).getSocket()) << "two idle sockets: one stream each";
   for (std::size_t i = 0; i < media.size(); ++i)
   {
      EXPECT_EQ(connection(i).getSocket()->port(), media[i].port()) << "m= line " << i;
      EXPECT_TRUE(media[i].getMediumConnections().empty()) << "m= line " << i;
      EXPECT_EQ(1u, log.count("Medium port is set to: " + std::to_string(media[i].port()))) << log.text();
   }
   // The connection of the second stream (index 1) is logged at DEBUG with its text form.
   EXPECT_TRUE(log.has("DEBUG", "MC #1: " + std::string(connection(1).text().c_str()))) << log.text();
   // The rewritten body is what goes to the phone.
   const std::string body = answer.getBodyData().c_str();
   EXPECT_NE(std::string::npos, body.find("c=IN IP4 127.0.0.1\r\n")) << body;
   EXPECT_NE(std::string::npos, body.find("m=audio " + std::to_string(media[0].port()) + " RTP/AVP 0\r\n")) << body;
}

TEST_F(SdpRewriteTest, OnlyTheFirstConnectionLineOfAStreamIsRewritten)
{
   SdpContents offer = tunnelSdp(
      sdpText("", {{"audio 30000 RTP/AVP 0", {"c=IN IP4 10.0.0.6", "c=IN IP4 10.0.0.7"}},
                   {"audio 30002 RTP/AVP 0", {}}}));
   const auto media = mediaOf(offer);
   ASSERT_EQ(2u, media.size());
   const auto& own = media[0].getMediumConnections();
   ASSERT_EQ(2u, own.size());
   EXPECT_EQ("127.0.0.1", std::string(own.front().getAddress().c_str()));
   EXPECT_EQ("10.0.0.7", std::string(own.back().getAddress().c_str()));
   EXPECT_TRUE(offer.session().connection().getAddress().empty()) << "no session line is added";
   EXPECT_EQ(1u, log.count("Medium connection address is set to: 127.0.0.1")) << log.text();
   EXPECT_EQ(0u, log.countStarting("Session connection address is set to: "));
}

TEST_F(SdpRewriteTest, ALoopbackPartnerIsAnnouncedInsteadOfTheBridgeUntilTheFarPortChanges)
{
   // The tunnel server paired the far end 10.0.0.5:30000 with the other local phone 127.0.0.30:42000.
   mediaprobe::loopbacks(*bridge)[ovt::packAddress(htons(30000), ip("10.0.0.5"))] =
      ovt::packAddress(htons(42000), ip("127.0.0.30"));
   SdpContents offer = tunnelSdp(sdpText("10.0.0.5", {{"audio 30000 RTP/AVP 0", {"c=IN IP4 10.0.0.5"}}}));
   EXPECT_EQ("127.0.0.30", std::string(offer.session().connection().getAddress().c_str()));
   EXPECT_EQ("127.0.0.30", std::string(mediaOf(offer)[0].getMediumConnections().front().getAddress().c_str()));
   EXPECT_EQ(42000u, mediaOf(offer)[0].port());

   // A new far port breaks the pair: the stream goes through the bridge again.
   SdpContents moved = tunnelSdp(sdpText("10.0.0.5", {{"audio 30002 RTP/AVP 0", {"c=IN IP4 10.0.0.5"}}}));
   EXPECT_TRUE(log.has("DEBUG", "Specified remote port (30002) differs from stored: 30000")) << log.text();
   EXPECT_EQ(0u, connection(0).getPartnerIp());
   EXPECT_EQ(0u, connection(0).getPartnerPort());
   EXPECT_EQ("127.0.0.1", std::string(moved.session().connection().getAddress().c_str()));
   EXPECT_EQ(connection(0).getSocket()->port(), mediaOf(moved)[0].port());
}

TEST_F(SdpRewriteTest, ANewFarAddressBreaksAPairButAFirstAddressDoesNot)
{
   mediaprobe::loopbacks(*bridge)[ovt::packAddress(htons(30000), ip("10.0.0.5"))] =
      ovt::packAddress(htons(42000), ip("127.0.0.30"));
   tunnelSdp(sdpText("10.0.0.5", {{"audio 30000 RTP/AVP 0", {}}}));
   ASSERT_EQ(ip("127.0.0.30"), connection(0).getPartnerIp());
   tunnelSdp(sdpText("10.0.0.9", {{"audio 30000 RTP/AVP 0", {}}}));
   EXPECT_TRUE(log.has("DEBUG", "Specified remote IP (10.0.0.9) differs from stored: 10.0.0.5")) << log.text();
   EXPECT_EQ(0u, connection(0).getPartnerIp());
}

TEST_F(SdpRewriteTest, APhoneOfferAlwaysResetsThePartnerAndAnAnswerNever)
{
   session->state = ovt::LOffer;
   phoneSdp(calltest::kPhoneSdp);
   EXPECT_EQ(1u, log.count("Resetting partner (on Offer), was 0.0.0.0:0")) << log.text();

   // The test hook sets a partner directly; no loopback table entry is needed.
   ovt::RtpMediumConnectionTestAccess::setPartner(connection(0), ip("127.0.0.30"), htons(42000));
   session->state = ovt::LAnswer;
   phoneSdp(calltest::kPhoneSdp);
   EXPECT_EQ(ip("127.0.0.30"), connection(0).getPartnerIp());

   session->state = ovt::LOffer;
   phoneSdp(calltest::kPhoneSdp);
   EXPECT_EQ(1u, log.count("Resetting partner (on Offer), was 127.0.0.30:42000")) << log.text();
   EXPECT_EQ(0u, connection(0).getPartnerIp());
   EXPECT_EQ(0u, connection(0).getPartnerPort());
}

// The phone's SDP is marked modified, yet its body still carries the phone's own address and port
// for the tunnel side.
TEST_F(SdpRewriteTest, ThePhonesSdpGoesOnWithItsValues)
{
   SdpContents sdp = parsedSdp(calltest::kPhoneSdp);
   session->processLocalSdp(sdp);
   EXPECT_TRUE(sdp.isModified());
   const std::string body = sdp.getBodyData().c_str();
   EXPECT_NE(std::string::npos, body.find("c=IN IP4 127.0.0.20\r\n")) << body;
   EXPECT_NE(std::string::npos, body.find("m=audio 40000 RTP/AVP 0 8\r\n")) << body;
   EXPECT_TRUE(log.has("NOTICE", "Local SDP processing for session call-1, state=Idle")) << log.text();
}

TEST_F(SdpRewriteTest, TheTunnelsOfferReachesThePhoneRewrittenInTheRequest)
{
   const auto invite = calltest::message(calltest::Origin::Tunnel, calltest::request("INVITE", calltest::Body::Sdp));
   ASSERT_TRUE(session->onRemoteRequest(*invite));
   const std::string sent = calltest::text(*invite);
   EXPECT_NE(std::string::npos, sent.find("c=IN IP4 127.0.0.1\r\n")) << sent;
   const std::string audio = "m=audio " + std::to_string(connection(0).getSocket()->port()) + " RTP/AVP 8\r\n";
   EXPECT_NE(std::string::npos, sent.find(audio)) << sent;
   EXPECT_EQ(std::string::npos, sent.find("c=IN IP4 10.0.0.5")) << sent;
   EXPECT_EQ(std::string::npos, sent.find("m=audio 30000")) << sent;
}

// What the phone receives from one tunnel SDP: lines it must hold and lines it must not. In the
// expected texts "{port0}" and "{port1}" stand for the bridge ports of the first and second stream.
struct RewriteRow
{
   // A label printed with every failure of the row.
   const char* what;
   std::string tunnelSdp;
   int loopedStream;  // the stream whose far address the tunnel server paired with 127.0.0.30:42000; -1: none
   // Substrings the rewritten body must contain, after port placeholders are filled in.
   std::vector<std::string> present;
   // Substrings the rewritten body must not contain, with placeholders filled in the same way.
   std::vector<std::string> absent;
   // Each m= line's address as the phone reads it (its own first c= line, else the session's); empty: any.
   std::vector<std::string> addresses;
};

// Resolves each m= line's address the way a phone would: its first own c= line if it has one,
// otherwise the session connection.
std::vector<std::string> addressesOf(const SdpContents& sdp)
{
   std::vector<std::string> addresses;
   for (const auto& medium : sdp.session().media())
   {
      const auto& own = medium.getMediumConnections();
      addresses.push_back((own.empty() ? sdp.session().connection() : own.front()).getAddress().c_str());
   }
   return addresses;
}

// Replaces each "{portN}" with the socket port of connection N, or "none" for a connection without
// a socket, so an expectation for a socketless stream fails visibly. Placeholders numbered past
// the connection count stay literal.
std::string withPorts(std::string text, const std::vector<std::shared_ptr<ovt::RtpMediumConnection>>& media)
{
   for (std::size_t i = 0; i < media.size(); ++i)
   {
      const std::string placeholder = "{port" + std::to_string(i) + "}";
      const std::string port = media[i]->getSocket() ? std::to_string(media[i]->getSocket()->port()) : "none";
      // The search restarts from the start after each replacement. A port number never contains
      // "{port", so the loop ends.
      for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
      {
         text.replace(at, placeholder.size(), port);
      }
   }
   return text;
}

TEST_F(SdpRewriteTest, TheRewrittenSdpStaysValidAndRightForEveryStream)
{
   const Stream audio{"audio 30000 RTP/AVP 0", {}};
   const Stream video{"video 30002 RTP/AVP 96", {}};
   const RewriteRow rows[] = {
      {"multicast session address", sdpText("224.2.1.1/127", {audio}), -1,
       {"c=IN IP4 127.0.0.1\r\n", "m=audio {port0} RTP/AVP 0\r\n"}, {"/127"}, {}},
      {"multicast stream address with a count", sdpText("", {{audio.line, {"c=IN IP4 224.2.1.1/127/3"}}}), -1,
       {"m=audio {port0} RTP/AVP 0\r\nc=IN IP4 127.0.0.1\r\n"}, {"/127", "/3"}, {}},
      {"port count", sdpText("10.0.0.5", {{"audio 30000/2 RTP/AVP 0", {}}}), -1,
       {"m=audio {port0} RTP/AVP 0\r\n"}, {"/2"}, {}},
      {"old-style hold on the session line", sdpText("0.0.0.0", {audio, video}), -1,
       {"m=audio {port0} RTP/AVP 0\r\n", "m=video {port1} RTP/AVP 96\r\n"}, {"127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}},
      {"old-style hold on one stream", sdpText("10.0.0.5", {audio, {video.line, {"c=IN IP4 0.0.0.0"}}}), -1,
       {"m=video {port1} RTP/AVP 96\r\n"}, {}, {"127.0.0.1", "0.0.0.0"}},
      {"no c= line at all", sdpText("", {audio, video}), -1,
       {"m=audio {port0} RTP/AVP 0\r\n", "m=video {port1} RTP/AVP 96\r\n"}, {}, {"127.0.0.1", "127.0.0.1"}},
      {"declined stream", sdpText("10.0.0.5", {audio, {"video 0 RTP/AVP 96", {}}}), -1,
       {"c=IN IP4 127.0.0.1\r\n", "m=audio {port0} RTP/AVP 0\r\n", "m=video 0 RTP/AVP 96\r\n"}, {}, {}},
      {"first stream looped under the session line", sdpText("10.0.0.5", {audio, video}), 0,
       {"m=audio 42000 RTP/AVP 0\r\n", "m=video {port1} RTP/AVP 96\r\n"}, {}, {"127.0.0.30", "127.0.0.1"}},
      {"second stream looped under the session line", sdpText("10.0.0.5", {audio, video}), 1,
       {"m=audio {port0} RTP/AVP 0\r\n", "m=video 42000 RTP/AVP 96\r\n"}, {}, {"127.0.0.1", "127.0.0.30"}},
      // RFC 3605 and ICE name the far end's own addresses; the bridge relays neither RTCP nor ICE, so
      // a phone that used them would send past it. Other attributes stay.
      {"far RTCP address", sdpText("10.0.0.5", {{audio.line, {"a=rtcp:30001 IN IP4 10.0.0.5", "a=sendrecv"}}}), -1,
       {"m=audio {port0} RTP/AVP 0\r\na=sendrecv\r\n"}, {"a=rtcp"}, {"127.0.0.1"}},
      {"ICE",
       sdpText("10.0.0.5",
               {{audio.line,
                 {"a=ice-ufrag:F7gI", "a=ice-pwd:x9cml/YzichV2+XlhiMu8g", "a=candidate:1 1 UDP 2130706431 10.0.0.5 30000 typ host",
                  "a=candidate:2 1 UDP 1694498815 203.0.113.7 45664 typ srflx raddr 10.0.0.5 rport 30000",
                  "a=remote-candidates:1 127.0.0.20 40000", "a=end-of-candidates", "a=rtpmap:0 PCMU/8000"}},
                video},
               {"a=ice-lite", "a=ice-options:trickle", "a=ice-ufrag:s3ss", "a=ice-pwd:asd88fgpdd777uzjYhagZg", "a=tool:x"}),
       -1,
       {"t=0 0\r\na=tool:x\r\n", "m=audio {port0} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"},
       {"a=ice-", "a=candidate", "a=remote-candidates", "a=end-of-candidates", "203.0.113.7"},
       {"127.0.0.1", "127.0.0.1"}},
   };
   for (const RewriteRow& row : rows)
   {
      // Clearing connections and loopback pairs per row keeps one row's pairing or sockets from
      // reaching the next.
      session->media.clear();
      mediaprobe::loopbacks(*bridge).clear();
      if (row.loopedStream >= 0)
      {
         // Stream 0 is the audio line on far port 30000 and stream 1 the video line on 30002, so
         // the pair is keyed to the looped stream's far address.
         const std::uint16_t farPort = row.loopedStream == 0 ? 30000 : 30002;
         mediaprobe::loopbacks(*bridge)[ovt::packAddress(htons(farPort), ip("10.0.0.5"))] =
            ovt::packAddress(htons(42000), ip("127.0.0.30"));
      }
      const SdpContents rewritten = tunnelSdp(row.tunnelSdp);
      const std::string body = rewritten.getBodyData().c_str();
      if (!row.addresses.empty())
      {
         // Read back as the phone reads it.
         EXPECT_EQ(row.addresses, addressesOf(parsedSdp(body))) << row.what << "\n" << body;
      }
      for (const std::string& line : row.present)
      {
         EXPECT_NE(std::string::npos, body.find(withPorts(line, session->media))) << row.what << ": wants\n"
                                                                                  << line << "\nin\n" << body;
      }
      for (const std::string& line : row.absent)
      {
         EXPECT_EQ(std::string::npos, body.find(withPorts(line, session->media))) << row.what << ": must not hold\n"
                                                                                  << line << "\nin\n" << body;
      }
      // In no row may the tunnel's far address survive as a c= line.
      EXPECT_EQ(std::string::npos, body.find("c=IN IP4 10.0.0.5")) << row.what << ": the far address leaks\n" << body;
   }
}

TEST_F(SdpRewriteTest, APhoneStreamWithPortZeroGetsNoSocketAndALaterDeclineUnregistersIt)
{
   // The tunnel offers audio and video; the phone answers with the video declined.
   tunnelSdp(sdpText("10.0.0.5", {{"audio 30000 RTP/AVP 0", {}}, {"video 30002 RTP/AVP 96", {}}}));
   ASSERT_NE(nullptr, connection(1).getSocket());
   phoneSdp(sdpText("127.0.0.20", {{"audio 40000 RTP/AVP 0", {}}, {"video 0 RTP/AVP 96", {}}}));
   EXPECT_EQ(nullptr, connection(1).getSocket());
   EXPECT_NE(nullptr, connection(0).getSocket());
   EXPECT_EQ(0u, mediaprobe::localMedia(*bridge).count(ovt::packAddress(0, ip("127.0.0.20"))));

   // A new offer of the phone with a declined stream from the start.
   session->media.clear();
   phoneSdp(sdpText("127.0.0.20", {{"audio 0 RTP/AVP 0", {}}}));
   EXPECT_EQ(nullptr, connection(0).getSocket());
   EXPECT_EQ(0u, mediaprobe::localMedia(*bridge).count(ovt::packAddress(0, ip("127.0.0.20"))));
   // Every RTP socket's mappings are scanned so that no socket still routes to the declined
   // stream's connection.
   for (const ovt::RtpSocket& socket : mediaprobe::rtpSockets(*bridge))
   {
      for (const auto& entry : socket.getMappings())
      {
         EXPECT_NE(session->media[0], entry.second) << "socket " << socket.port() << " relays a declined stream";
      }
   }
}

// The phone offers audio and video through an INVITE, and the PBX's 200 declines video. The phone
// must see video on port 0 and audio on its bridge port.
TEST_F(SdpRewriteTest, ThePhoneSeesTheVideoThePbxDeclinedAsDeclinedAndNoSocketRelaysIt)
{
   const std::string offer =
      sdpText("127.0.0.20", {{"audio 40000 RTP/AVP 0", {}}, {"video 40002 RTP/AVP 96", {}}});
   const std::string answer = sdpText("10.0.0.5", {{"audio 30000 RTP/AVP 0", {}}, {"video 0 RTP/AVP 96", {}}});
   calltest::Sip invite = calltest::request("INVITE", calltest::Body::Sdp);
   invite.sdp = offer;
   calltest::Sip ok = calltest::reply(200, "INVITE", calltest::Body::Sdp);
   ok.sdp = answer;
   ok.toTag = calltest::kPbxTag;

   ASSERT_TRUE(session->onLocalRequest(*calltest::message(calltest::Origin::Phone, invite)));
   ASSERT_NE(nullptr, connection(1).getSocket());
   // Held so the video connection can be inspected after the answer is processed.
   const std::shared_ptr<ovt::RtpMediumConnection> video = session->media[1];
   const auto response = calltest::message(calltest::Origin::Tunnel, ok);
   ASSERT_TRUE(session->onRemoteResponse(*response));
   const std::string toPhone = calltest::text(*response);
   EXPECT_NE(std::string::npos, toPhone.find("\r\nm=video 0 RTP/AVP 96\r\n")) << toPhone;
   EXPECT_NE(std::string::npos, toPhone.find("\r\nm=audio " + std::to_string(connection(0).getSocket()->port()) + " "))
      << toPhone;

   EXPECT_EQ(nullptr, video->getSocket());
   for (const ovt::RtpSocket& socket : mediaprobe::rtpSockets(*bridge))
   {
      for (const auto& entry : socket.getMappings())
      {
         EXPECT_NE(video, entry.second) << "socket " << socket.port() << " still relays the declined stream";
      }
   }
   EXPECT_EQ(0u, mediaprobe::localMedia(*bridge).count(ovt::packAddress(htons(40002), ip("127.0.0.20"))));
}

// A bridge whose RTP sockets could not be bound has nothing to give a stream.
class NoRtpSocketTest : public ::testing::Test, public calltest::SessionFixture
{
 protected:
   // Emptying the bridge's RTP socket list means no stream can be registered.
   NoRtpSocketTest() { mediaprobe::rtpSockets(*bridge).clear(); }
};

// Both streams fail to register and are logged once each. Their m= ports become 0 and their own c=
// lines are removed. The session c= keeps the far address, because no stream was announced through
// the bridge, and both connections stay in the session by position.
TEST_F(NoRtpSocketTest, AStreamWithoutSocketIsDisabledTowardThePhone)
{
   SdpContents sdp = parsedSdp(sdpText(
      "10.0.0.5",
      {{"audio 30000 RTP/AVP 0", {"c=IN IP4 10.0.0.5", "c=IN IP4 10.0.0.6"}}, {"video 30002 RTP/AVP 96", {}}}));
   session->processRemoteSdp(sdp, "127.0.0.20");
   EXPECT_EQ(2u, log.countStarting("Failed to register remote MC mc{ 127.0.0.20:0 <=> ")) << log.text();
   for (const auto& medium : mediaOf(sdp))
   {
      EXPECT_EQ(0u, medium.port());
      EXPECT_TRUE(medium.getMediumConnections().empty());
   }
   EXPECT_EQ("10.0.0.5", std::string(sdp.session().connection().getAddress().c_str()))
      << "no stream got a socket: nothing to announce";
   EXPECT_EQ(2u, session->media.size()) << "the streams are still known by position";
}

}  // namespace
