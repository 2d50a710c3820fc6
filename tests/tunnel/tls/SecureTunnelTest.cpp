// The secured tunnel against the test tunnel server: the "CSR0"/"SSA0" negotiation, TLS 1.0 on the
// same socket, frames both ways inside TLS, and every way the negotiation can fail.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>

#include "TunnelDriver.h"

namespace tunneltls
{
namespace
{

using std::chrono::milliseconds;
using std::chrono::seconds;
using tunneltest::hexOf;
using tunneltest::serverCredential;

// The server's "packet" events with this tag.
std::vector<ServerEvent> packetsTagged(const TestTunnelServer& server, const std::string& tag)
{
   // Copies every matching event, so the result stays valid while later pumps grow the server's
   // list; an empty vector means no such packet was seen.
   std::vector<ServerEvent> found;
   for (const ServerEvent& event : server.eventsNamed("packet"))
   {
      if (event.field("tag") == tag)
      {
         found.push_back(event);
      }
   }
   return found;
}

bool established(TunnelDriver& driver, TestTunnelServer& server)
{
   // True once the server has reported at least one "tls_established" event, checked before and
   // between run-loop passes for up to 5 s.
   return driver.runUntil([&] { return !server.eventsNamed("tls_established").empty(); }, seconds(5));
}

// ---------------------------------------------------------------------------------------------
// Happy path: frames both ways inside TLS, for offers that share a method with the answer.

struct Offer
{
   // The security mode handed to the tunnel's set_security.
   std::int32_t mode;
   // The mode the server's "secure" command answers with, formatted into the JSON by
   // std::to_string.
   int answer;
   const char* csr0;  // the offer's payload on the wire, hex
};

// Empty fixture: each case carries everything it needs in its Offer.
class SecureTunnelOffer : public ::testing::TestWithParam<Offer>
{
};

TEST_P(SecureTunnelOffer, CarriesFramesBothWaysInsideTls)
{
   // Every case builds its own server and driver, so no case's events leak into the next.
   const Offer offer = GetParam();
   TestTunnelServer server;
   // The server's policy is posted before the driver exists, so it is in place by the time the
   // offer arrives.
   server.post("{\"cmd\": \"secure\", \"answer\": " + std::to_string(offer.answer) + "}");
   TunnelDriver driver(server, offer.mode);

   ASSERT_TRUE(established(driver, server)) << driver.log();
   // The TLS version is read off the first handshake the server reports.
   const ServerEvent tls = server.eventsNamed("tls_established").front();
   EXPECT_EQ("TLSv1", tls.field("version"));
   // Exactly one offer: the tunnel negotiates once per connection.
   const std::vector<ServerEvent> offers = packetsTagged(server, "CSR0");
   ASSERT_EQ(1u, offers.size());
   // The expected payload ends in the mode's low byte only; the 0x10B case expects 0b there.
   EXPECT_EQ(offer.csr0, offers[0].field("hex"));
   // The offer travels before TLS starts, so the server reads it in plain.
   EXPECT_EQ("false", offers[0].field("secure"));

   const std::string invite = "Sip0INVITE sip:100@pbx SIP/2.0\r\n\r\n";
   // Both frames are queued before any pass runs; waiting for the later RTP0 frame implies the
   // earlier Sip0 frame was handled too.
   driver.tunnel().send(resip::Data(invite));
   driver.tunnel().send(resip::Data("RTP0\x01\x02", 6));
   ASSERT_TRUE(driver.runUntil([&] { return packetsTagged(server, "RTP0").size() == 1; }, seconds(3)));
   const std::vector<ServerEvent> sip = packetsTagged(server, "Sip0");
   ASSERT_EQ(1u, sip.size());
   EXPECT_EQ(hexOf(invite), sip[0].field("hex"));
   // Unlike the offer, application frames arrive inside the TLS session.
   EXPECT_EQ("true", sip[0].field("secure"));
   // The "hex" field covers the whole frame, tag included; substr(8) skips the 8 hex digits of the
   // four-character tag, leaving the payload bytes 01 02.
   EXPECT_EQ("0102", packetsTagged(server, "RTP0")[0].field("hex").substr(8));

   // Three server sends but only two packets expected: the keep-alive is counted by the connection
   // and never reaches the bridge.
   server.post("{\"cmd\": \"send\", \"tag\": \"Sip0\", \"text\": \"SIP/2.0 200 OK\"}");
   server.post("{\"cmd\": \"keepalive\"}");
   server.post("{\"cmd\": \"send\", \"tag\": \"FWLP\", \"hex\": \"46574c5000020a0a7f000001\"}");
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().packets.size() == 2; }, seconds(3)));
   EXPECT_EQ("Sip0SIP/2.0 200 OK", driver.bridge().packets[0]);
   // An explicit length of 12 keeps the embedded zero bytes, which a plain C string would cut at
   // the first \x00.
   EXPECT_EQ(std::string("FWLP\x00\x02\x0a\x0a\x7f\x00\x00\x01", 12), driver.bridge().packets[1]);
   EXPECT_EQ(1u, driver.tunnel().getConnection().getKeepAlivesReceived());

   // One connect and no disconnect: securing the link did not tear it down or reconnect.
   EXPECT_EQ(1, driver.bridge().connects);
   EXPECT_EQ(0, driver.bridge().disconnects);
   // The log echoes the server's answer, not the mode the client offered; the 7/4 case logs 4.
   EXPECT_TRUE(driver.logged("Secure tunnel: got SSA with mode = " + std::to_string(offer.answer)));
   EXPECT_TRUE(driver.logged("Secure tunnel is established"));
   // The server's certificate chains to the built-in trust anchor.
   EXPECT_FALSE(driver.logged("Certificate check warning")) << driver.log();
}

// Each case pairs the client's mode with the server's answer and the offer bytes expected on the
// wire.
INSTANTIATE_TEST_SUITE_P(SharedMethod, SecureTunnelOffer,
                         ::testing::Values(Offer{1, 1, "4353523001"}, Offer{9, 1, "4353523009"},
                                           Offer{7, 4, "4353523007"}, Offer{0x10B, 2, "435352300b"}));

// ---------------------------------------------------------------------------------------------
// Negotiation failures: each ends the link with its code and text, and nothing queued meanwhile
// ever goes out in plain.

struct Refusal
{
   // Also the case's test name, through the name generator passed to the instantiation.
   const char* name;
   std::int32_t mode;
   // A whole JSON command, posted verbatim before the driver is built.
   const char* policy;  // the server's "secure" command
   // A substring expected in the log once the link has failed.
   const char* failure;
};

// Empty fixture; all data comes from Refusal.
class SecureTunnelRefusal : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(SecureTunnelRefusal, FailsTheLinkWithItsCode)
{
   // Each case starts from a fresh server, so only its own policy applies.
   const Refusal refusal = GetParam();
   TestTunnelServer server;
   server.post(refusal.policy);
   TunnelDriver driver(server, refusal.mode);

   // Waiting for the offer first means the frame queued below is sent while the negotiation is
   // still open.
   ASSERT_TRUE(driver.runUntil([&] { return !packetsTagged(server, "CSR0").empty(); }, seconds(5)));
   // Taken when the test first sees the offer, a little after the tunnel sent it; the NoAnswer
   // bounds are measured from here.
   const auto offered = std::chrono::steady_clock::now();
   // This frame is held back by the pending negotiation; it must never leave unencrypted.
   driver.tunnel().send(resip::Data("Sip0held back"));
   // 6 s is above the NoAnswer upper bound of 4172 ms, so a negotiation timeout still fits inside
   // the wait.
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().disconnects > 0; }, seconds(6)))
      << driver.log();
   // Elapsed time from seeing the offer to the bridge's disconnect.
   const auto failedAfter = std::chrono::steady_clock::now() - offered;

   EXPECT_TRUE(driver.logged(refusal.failure)) << driver.log();
   // These two checks pin the general failure line "failure '<text>' on TCP connection: secure
   // negotiation" around each case's own text.
   EXPECT_TRUE(driver.logged("failure '")) << driver.log();
   EXPECT_TRUE(driver.logged("' on TCP connection: secure negotiation")) << driver.log();
   EXPECT_EQ(ovt::TunnelState::Down, driver.tunnel().getState());
   // Reads whatever the server reported up to the disconnect, so a late plain frame would show up
   // below.
   server.pump();
   EXPECT_TRUE(packetsTagged(server, "Sip0").empty()) << "a held frame went out in plain";
   // Only the timeout case has a timing worth checking; the other refusals fail as soon as the
   // answer or handshake arrives.
   if (std::string(refusal.name) == "NoAnswer")
   {
      // Two units of 1.024 s after the offer, at the first pass after that.
      EXPECT_GE(failedAfter, milliseconds(2048 - 1024));
      // 3072 ms is a third unit, for a count that starts up to one unit late; the extra 1100 ms
      // covers the pass latency and this test's own polling.
      EXPECT_LE(failedAfter, milliseconds(3072 + 1100));
   }
}

INSTANTIATE_TEST_SUITE_P(
   Negotiation, SecureTunnelRefusal,
   ::testing::Values(
      Refusal{"NoAnswer", 1, "{\"cmd\": \"secure\", \"answer\": null}",
              "Secure tunnel is failed. Error 1: Secure tunnel is not supported by peer (negotiation timeout)"},
      Refusal{"OtherMethod", 1, "{\"cmd\": \"secure\", \"answer\": 2}",
              "Secure tunnel is failed. Error 2: Requested secure method is not allowed at peer side"},
      Refusal{"ShortAnswer", 9, "{\"cmd\": \"secure\", \"short\": true}",
              "Secure tunnel is failed. Error 2: Requested secure method is not allowed at peer side"},
      Refusal{"NoTls10", 1, "{\"cmd\": \"secure\", \"tls\": \"tls1_2\"}",
              "Secure tunnel is failed. Error 3: TLS handshake failed: "}),
   [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(SecureTunnel, AnswerToAPlainLinkFailsIt)
{
   // No secure command is posted: the server keeps its default behaviour while the tunnel stays
   // plain.
   TestTunnelServer server;
   // Mode 0 skips set_security entirely, so the tunnel never offers.
   TunnelDriver driver(server, 0);
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().connects > 0; }, seconds(5)));
   // An answer payload with no offer before it; the test expects it to be refused like an
   // unsupported method.
   server.post("{\"cmd\": \"send\", \"hex\": \"5353413001\"}");
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().disconnects > 0; }, seconds(3)));
   EXPECT_TRUE(driver.logged("Secure tunnel is failed. Error 2: Requested secure method is not allowed at peer side"));
   // Confirms the answer really was unsolicited.
   EXPECT_TRUE(packetsTagged(server, "CSR0").empty());
}

TEST(SecureTunnel, HandshakeThatNeverCompletesGivesUpAfterFiveWaits)
{
   // The server accepts the offer and answers, then lets the handshake stall.
   TestTunnelServer server;
   server.post("{\"cmd\": \"secure\", \"tls\": \"stall\"}");
   // Timed from before the driver exists, since the stall begins during the first passes.
   const auto start = std::chrono::steady_clock::now();
   TunnelDriver driver(server, 1);
   // The handshake blocks the pass that takes the answer.
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().disconnects > 0; }, seconds(20)));
   const auto blocked = std::chrono::steady_clock::now() - start;
   EXPECT_TRUE(driver.logged("Secure tunnel is failed. Error 3: TLS handshake failed: TLS connect failed, too many "
                             "attempts"))
      << driver.log();
   // Five waits in 15 to 18 s means roughly 3 s per wait, with the upper bound leaving room for
   // the earlier passes.
   EXPECT_GE(blocked, seconds(15));
   EXPECT_LE(blocked, seconds(18));
   // A single answer: the tunnel gives up rather than renegotiating.
   EXPECT_EQ(1u, server.eventsNamed("ssa_sent").size());
}

TEST(SecureTunnel, ServerCertificateOutsideOurTrustIsOnlyLogged)
{
   // The server presents a certificate the client does not trust.
   TestTunnelServer server;
   server.post("{\"cmd\": \"secure\", \"server_cert\": \"untrusted\"}");
   TunnelDriver driver(server, 9);
   ASSERT_TRUE(established(driver, server)) << driver.log();
   // 18: a self-signed certificate at depth 0.
   EXPECT_TRUE(driver.logged("Certificate check warning: depth = 0, error = 18")) << driver.log();
   // The trust warning is not fatal; the tunnel goes on to establish.
   EXPECT_TRUE(driver.logged("Secure tunnel is established"));
}

// ---------------------------------------------------------------------------------------------
// Client credentials.

struct Credentials
{
   const char* name;
   // File name inside the server's credential store; empty means none is configured.
   const char* certificate;
   const char* key;
   // The peer name the server is expected to read from the client certificate.
   const char* commonName;
};

class SecureTunnelCredentials : public ::testing::TestWithParam<Credentials>
{
};

TEST_P(SecureTunnelCredentials, ServerSeesTheClientCertificate)
{
   // Mode 9 with the server demanding a client certificate; the reported peer name tells which
   // credential was used.
   const Credentials credentials = GetParam();
   TestTunnelServer server;
   server.post("{\"cmd\": \"secure\", \"client_cert\": true}");
   // An empty name gives an empty path, so no file is configured; the BuiltIn case then expects
   // the tunnel's own certificate name.
   const std::string certificate = *credentials.certificate ? serverCredential(credentials.certificate) : "";
   const std::string key = *credentials.key ? serverCredential(credentials.key) : "";
   TunnelDriver driver(server, 9, certificate, key);
   ASSERT_TRUE(established(driver, server)) << driver.log();
   // "peer_cn" is the common name the server read from the client's certificate.
   EXPECT_EQ(credentials.commonName, server.eventsNamed("tls_established").front().field("peer_cn"));
}

INSTANTIATE_TEST_SUITE_P(
   Client, SecureTunnelCredentials,
   ::testing::Values(Credentials{"BuiltIn", "", "", "Tarvok Tunnel Client"},
                     Credentials{"Configured", "configured.pem", "configured.key", "Configured Tunnel Client"}),
   [](const ::testing::TestParamInfo<Credentials>& info) { return std::string(info.param.name); });

struct BadCredentials
{
   // Also the test's name, through the instantiation's generator.
   const char* name;
   // In the cases below, 9 expects a failed link and 1 expects a fallback to plain, matching
   // `required`.
   std::int32_t mode;
   const char* certificate;
   const char* key;
   // Found anywhere in the captured log, not only at the start of a line.
   const char* loadError;  // the start of the ERR line
   bool required;
};

class SecureTunnelBadCredentials : public ::testing::TestWithParam<BadCredentials>
{
};

TEST_P(SecureTunnelBadCredentials, RequiredModeFailsOptionalModeStaysPlain)
{
   // No secure command is posted: the credentials fail to load before any offer would be sent.
   const BadCredentials bad = GetParam();
   TestTunnelServer server;
   const std::string certificate = serverCredential(bad.certificate);
   const std::string key = serverCredential(bad.key);
   // Both paths resolve inside the server's credential store, even the ones the cases expect to be
   // absent or broken.
   TunnelDriver driver(server, bad.mode, certificate, key);
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().connects > 0; }, seconds(5)));
   // Leaves time after the connect for any offer, fallback or drop to happen.
   driver.runFor(milliseconds(300));

   const std::string logged = driver.log();
   EXPECT_NE(std::string::npos, logged.find(bad.loadError)) << logged;
   // In both the required and the optional case, a load failure means no offer is ever sent.
   EXPECT_TRUE(packetsTagged(server, "CSR0").empty());
   if (bad.required)
   {
      EXPECT_NE(std::string::npos, logged.find("It is not possible to establish required secure connection!"));
      EXPECT_NE(std::string::npos, logged.find("on TCP connection: init secure tunnel"));
      // Right after the connect is accepted, before anything else.
      EXPECT_GE(driver.bridge().disconnects, 1);
      // Equal counts: every connect was dropped at once, however many reconnects happened within
      // the 300 ms.
      EXPECT_EQ(driver.bridge().connects, driver.bridge().disconnects);
      return;
   }
   EXPECT_NE(std::string::npos, logged.find("It is not possible to establish (optional) secure connection. "
                                            "Fallback to unsecured tunnel."));
   // After the fallback, frames still flow, in plain.
   driver.tunnel().send(resip::Data("Sip0plain"));
   ASSERT_TRUE(driver.runUntil([&] { return !packetsTagged(server, "Sip0").empty(); }, seconds(3)));
   EXPECT_EQ("false", packetsTagged(server, "Sip0")[0].field("secure"));
   // The optional case keeps its first connection.
   EXPECT_EQ(0, driver.bridge().disconnects);
}

INSTANTIATE_TEST_SUITE_P(
   Local, SecureTunnelBadCredentials,
   ::testing::Values(
      BadCredentials{"MismatchedKeyRequired", 9, "configured.pem", "stray.key", "Failed to load client's private key '",
                     true},
      BadCredentials{"MismatchedKeyOptional", 1, "configured.pem", "stray.key", "Failed to load client's private key '",
                     false},
      BadCredentials{"MissingCertificateRequired", 9, "absent.pem", "configured.key",
                     "Failed to load client's certificate '", true},
      BadCredentials{"MissingCertificateOptional", 1, "absent.pem", "configured.key",
                     "Failed to load client's certificate '", false},
      BadCredentials{"EncryptedKeyRequired", 9, "configured.pem", "encrypted.key",
                     "': the key is encrypted and no pass phrase can be given", true}),
   [](const ::testing::TestParamInfo<BadCredentials>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Reading and writing inside TLS.

TEST(SecureTunnel, ServerWritingOneBytePerRecord)
{
   TestTunnelServer server;
   // The server writes each TLS record with one byte of plaintext, so every frame is rebuilt from
   // many records.
   server.post("{\"cmd\": \"secure\", \"record_size\": 1}");
   TunnelDriver driver(server, 1);
   ASSERT_TRUE(established(driver, server));

   // Two same-tag frames and one of another tag, to check both the splitting and the order.
   server.post("{\"cmd\": \"send_many\", \"packets\": [{\"tag\": \"Sip0\", \"text\": \"first\"}, "
                  "{\"tag\": \"Sip0\", \"text\": \"second\"}, {\"tag\": \"FWLP\", \"text\": \"12345678\"}]}");
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().packets.size() == 3; }, seconds(5)))
      << driver.log();
   EXPECT_EQ("Sip0first", driver.bridge().packets[0]);
   EXPECT_EQ("Sip0second", driver.bridge().packets[1]);
   EXPECT_EQ("FWLP12345678", driver.bridge().packets[2]);
   // Reassembly across records never fails the link.
   EXPECT_EQ(0, driver.bridge().disconnects);
}

TEST(SecureTunnel, PacketsHeldInsideTheLibraryAreReadWithoutFurtherRecords)
{
   TestTunnelServer server;
   TunnelDriver driver(server, 1);
   ASSERT_TRUE(established(driver, server));

   // 40 frames in one record: a pass queues at most 32, and the rest arrives with no new bytes on the
   // socket to wake the select.
   std::string packets;
   for (int i = 0; i < 40; ++i)
   {
      // Builds the JSON array by hand, with a comma before every element but the first.
      packets += std::string(i == 0 ? "" : ", ") + "{\"tag\": \"Sip0\", \"text\": \"n" + std::to_string(i) + "\"}";
   }
   server.post("{\"cmd\": \"send_many\", \"packets\": [" + packets + "]}");
   // 1500 ms is short enough that frames waiting for a socket event that never comes would miss
   // the deadline.
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().packets.size() == 40; }, milliseconds(1500)))
      << driver.bridge().packets.size() << " of 40 delivered";
   // The last frame arrives last, so order is kept across passes.
   EXPECT_EQ("Sip0n39", driver.bridge().packets.back());
}

TEST(SecureTunnel, PayloadOverSeveralRecordsAndPasses)
{
   TestTunnelServer server;
   TunnelDriver driver(server, 1);
   ASSERT_TRUE(established(driver, server));

   const std::string body(3000, 'b');
   // Changed after the handshake; it only splits records sent from now on.
   server.post("{\"cmd\": \"secure\", \"record_size\": 700}");
   // 3000 bytes of body plus the tag need at least five 700-byte records, more than one read
   // handles.
   server.post("{\"cmd\": \"send\", \"tag\": \"Sip0\", \"text\": \"" + body + "\"}");
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().packets.size() == 1; }, seconds(3)));
   EXPECT_EQ("Sip0" + body, driver.bridge().packets[0]);
}

TEST(SecureTunnel, BadHeaderInsideTlsEndsTheSessionWithCloseNotify)
{
   TestTunnelServer server;
   TunnelDriver driver(server, 1);
   ASSERT_TRUE(established(driver, server));

   // Raw bytes written into the TLS stream, where a frame header is expected.
   server.post("{\"cmd\": \"send_raw\", \"hex\": \"10000000\"}");
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().disconnects > 0; }, seconds(3)));
   // The bad header is reported first as a socket error on the secure read, then as a link failure
   // naming the header.
   EXPECT_TRUE(driver.logged("Socket error (-1): secure read at secure read")) << driver.log();
   EXPECT_TRUE(driver.logged("failure 'Invalid signature: 0x10000000' on TCP connection: secure read"));
   // The server reports how the session ended; close_notify means the tunnel shut TLS down in
   // order rather than just dropping the socket.
   ASSERT_TRUE(server.waitFor("closed", seconds(3)));
   EXPECT_EQ("close_notify", server.eventsNamed("closed").front().field("reason"));
}

TEST(SecureTunnel, FailedWriteDuringAPassFailsTheLinkInsteadOfSpinning)
{
   TestTunnelServer server;
   TunnelDriver driver(server, 1);
   ASSERT_TRUE(established(driver, server));

   // The server stops reading so that only our own write can notice the broken stream.
   server.post("{\"cmd\": \"stop_reading\"}");
   // Waits until the server confirms the command before the socket is broken.
   ASSERT_TRUE(server.waitFor("ok", seconds(3)));
   // Half-closes the tunnel's own socket, so any later write by the tunnel fails.
   ASSERT_EQ(0, ::shutdown(driver.tunnel().getConnection().getSocket(), SHUT_WR));
   // The pass counter shows whether the loop keeps running without ever failing the link.
   const int passesBefore = driver.passes();
   // The next keep-alive is written from inside a pass, whose flush result nobody looks at.
   ASSERT_TRUE(driver.runUntil([&] { return driver.bridge().disconnects > 0; }, seconds(3)))
      << driver.passes() - passesBefore << " passes without a failure";
   // Under 50 passes: the write failure is acted on promptly rather than retried on every pass.
   EXPECT_LT(driver.passes() - passesBefore, 50);
   EXPECT_TRUE(driver.logged("on TCP connection: while sending")) << driver.log();
}

}  // namespace
}  // namespace tunneltls
