// Reading, changing and writing SIP messages as the bridge does: typed header access, byte-exact
// round trips of untouched messages, transaction ids and the brief form.
#include <gtest/gtest.h>

#include <memory>

#include "resip/DataStream.h"
#include "resip/SipMessage.h"

namespace
{

using resip::Data;
using resip::SipMessage;

// Content-Length 138 is the exact byte count of the SDP below, which the whole-text round trip
// depends on.
const char kInviteWithSdp[] =
   "INVITE sip:200@10.0.0.5 SIP/2.0\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK776asdhds;rport\r\n"
   "Max-Forwards: 70\r\n"
   "To: <sip:200@10.0.0.5>\r\n"
   "From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314159 INVITE\r\n"
   "Contact: <sip:100@192.168.1.20:5062>\r\n"
   "User-Agent: DeskPhone/2.1\r\n"
   "Content-Type: application/sdp\r\n"
   "Content-Length: 138\r\n"
   "\r\n"
   "v=0\r\n"
   "o=100 2890844526 2890844526 IN IP4 192.168.1.20\r\n"
   "s=-\r\n"
   "c=IN IP4 192.168.1.20\r\n"
   "t=0 0\r\n"
   "m=audio 49170 RTP/AVP 0 8\r\n"
   "a=rtpmap:0 PCMU/8000\r\n";

// Takes ownership of the pointer from SipMessage::make. A null result stays null, which the test
// asserts against.
std::unique_ptr<SipMessage> parse(const Data& text, bool external = false)
{
   return std::unique_ptr<SipMessage>(SipMessage::make(text, external));
}

// The stream lives in its own block so it is destroyed, and its text flushed into text, before
// text is returned.
Data encoded(const SipMessage& message)
{
   Data text;
   {
      resip::DataStream stream(text);
      stream << message;
   }
   return text;
}

TEST(SipMessageCore, ReadsTheHeadersTheBridgeUses)
{
   const auto message = parse(kInviteWithSdp, true);
   ASSERT_TRUE(message);
   const SipMessage& invite = *message;
   EXPECT_TRUE(invite.isRequest());
   EXPECT_EQ(resip::INVITE, invite.method());
   EXPECT_EQ(Data("10.0.0.5"), invite.header(resip::h_RequestLine).uri().host());
   // The transaction id is the Via branch without its leading z9hG4bK.
   EXPECT_EQ(Data("776asdhds"), invite.getTransactionId());
   EXPECT_EQ(Data("1928301774"), invite.header(resip::h_From).param(resip::p_tag));
   EXPECT_EQ(Data("a84b4c76e66710@192.168.1.20"), invite.header(resip::h_CallId).value());
   EXPECT_EQ(314159u, invite.header(resip::h_CSeq).sequence());
   EXPECT_EQ(70u, invite.header(resip::h_MaxForwards).value());
   // An untouched message must encode to exactly the bytes it was parsed from.
   EXPECT_EQ(Data(kInviteWithSdp), encoded(invite));
}

}  // namespace
