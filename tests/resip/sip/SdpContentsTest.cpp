// SDP bodies: what the bridge reads from them, byte-exact pass-through of an unchanged body, the
// order a changed one is written in, and broken bodies.
#include <gtest/gtest.h>

#include "MessageText.h"
#include "resip/sip/SdpContents.h"

namespace
{

using namespace sipmsgtest;
using resip::Data;
using resip::SdpContents;

// Wraps raw text in SdpContents typed with SDP's own static content type. It returns by value, so
// each test gets its own object; the broken-body test below shows that construction itself throws
// on bad text.
SdpContents sdp(const Data& body) { return SdpContents(body, SdpContents::getStaticType()); }

// The audio medium has no c= line, so it reads the session's connection through getConnections.
// The video medium's "51372/2" splits into port 51372 and multicast count 2, and its "/127" suffix
// becomes a TTL of 127.
TEST(SdpContents, ReadsConnectionsPortsProtocolsAndAttributes)
{
   const SdpContents body = sdp(
      "v=0\r\no=- 1 1 IN IP4 192.168.1.20\r\ns=-\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\n"
      "a=rtcp:9000\r\n"
      "m=audio 49170 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtcp:49999 IN IP4 192.168.1.20\r\n"
      "m=video 51372/2 RTP/AVPF 99\r\nc=IN IP4 192.168.1.21\r\nc=IN IP4 192.168.1.22/127\r\n");
   const SdpContents::Session& session = body.session();
   EXPECT_TRUE(session.isConnection());
   EXPECT_EQ(Data("192.168.1.20"), session.connection().getAddress());
   EXPECT_EQ(SdpContents::IP4, session.connection().getAddressType());
   EXPECT_TRUE(session.exists("rtcp"));
   // ASSERT stops the test here if there are not exactly two media, so front() and back() below
   // never touch a short list.
   ASSERT_EQ(2u, session.media().size());

   const SdpContents::Session::Medium& audio = session.media().front();
   EXPECT_EQ(Data("audio"), audio.name());
   EXPECT_EQ(49170u, audio.port());
   EXPECT_EQ(Data("RTP/AVP"), audio.protocol());
   EXPECT_EQ((std::list<Data>{"0", "8"}), audio.getFormats());
   EXPECT_TRUE(audio.exists("rtcp"));
   // The medium's a=rtcp value is "49999 IN IP4 …". The test expects convertInt to yield only the
   // leading port, 49999.
   EXPECT_EQ(49999, audio.getValues("rtcp").front().convertInt());
   // Values come without the "rtpmap:" name, in body order, with each payload type kept before its
   // encoding.
   EXPECT_EQ((std::list<Data>{"0 PCMU/8000", "8 PCMA/8000"}), audio.getValues("rtpmap"));
   EXPECT_FALSE(audio.exists("sendrecv"));
   // getMediumConnections holds only the medium's own c= lines. getConnections, checked next,
   // falls back to the session's line when that list is empty.
   EXPECT_TRUE(audio.getMediumConnections().empty());
   ASSERT_EQ(1u, audio.getConnections().size());
   EXPECT_EQ(Data("192.168.1.20"), audio.getConnections().front().getAddress());

   const SdpContents::Session::Medium& video = session.media().back();
   EXPECT_EQ(51372u, video.port());
   EXPECT_EQ(2u, video.multicast());
   EXPECT_EQ(Data("RTP/AVPF"), video.protocol());
   ASSERT_EQ(2u, video.getMediumConnections().size());
   // Once a medium has its own c= lines, getConnections starts with the first of them, not with
   // the session's.
   EXPECT_EQ(Data("192.168.1.21"), video.getConnections().front().getAddress());
   EXPECT_EQ(127u, video.getMediumConnections().back().ttl());
}

// Nothing is modified here, so getBodyData must return the input exactly, including LF-only line
// ends and x=/y= lines. Reading the origin afterwards shows the text was really parsed, not only
// stored.
TEST(SdpContents, UnchangedBodyGoesOutByteForByte)
{
   // Odd but legal: bare LF line ends, unknown lines, attributes in a phone's own order.
   const Data odd = "v=0\no=x 5 6 IN IP4 10.1.1.1\ns=\nx=vendor-line\nt=0 0\na=b\n"
                    "m=audio 4000 RTP/AVP 0\ny=other\na=sendonly\n";
   const SdpContents body = sdp(odd);
   EXPECT_EQ(odd, body.getBodyData());
   // Copy construction must keep the pass-through text as well.
   const SdpContents copy(body);
   EXPECT_EQ(odd, copy.getBodyData());
   EXPECT_EQ(Data("10.1.1.1"), body.session().origin().getAddress());
}

// Once something changes, the body is regenerated in a fixed order. The session gets v, o, s, i,
// c, b, t, a, then unknown lines; each medium gets m, i, c, b, a. For example, the input's
// a=session-attribute comes before t=, but it is written after t=.
TEST(SdpContents, ChangedBodyIsWrittenInTheFixedOrder)
{
   SdpContents body = sdp(
      "v=0\r\n"
      "o=PBX 1234 1235 IN IP4 10.0.0.5\r\n"
      "s=PBX call\r\n"
      "a=session-attribute\r\n"
      "t=0 0\r\n"
      "b=AS:64\r\n"
      "c=IN IP4 10.0.0.5\r\n"
      "x=unknown session line\r\n"
      "i=info\r\n"
      "m=audio 30000 RTP/AVP 8 101\r\n"
      "a=rtpmap:8 PCMA/8000\r\n"
      "c=IN IP4 10.0.0.6\r\n"
      "a=ptime:20\r\n"
      "b=AS:80\r\n"
      "i=medium info\r\n"
      "m=video 0 RTP/AVP 99\r\n");
   SdpContents::Session& session = body.session();
   // These three edits mark the body as changed, so getBodyData below writes it from the parsed
   // form instead of passing the input through.
   session.connection().setAddress("192.168.1.2");
   SdpContents::Session::Medium& audio = session.media().front();
   audio.getMediumConnections().front().setAddress("192.168.1.2", SdpContents::IP4);
   audio.setPort(40002);

   // The video medium was not edited, yet it still follows the fixed layout, with its port of 0
   // kept.
   EXPECT_EQ(Data("v=0\r\n"
                  "o=PBX 1234 1235 IN IP4 10.0.0.5\r\n"
                  "s=PBX call\r\n"
                  "i=info\r\n"
                  "c=IN IP4 192.168.1.2\r\n"
                  "b=AS:64\r\n"
                  "t=0 0\r\n"
                  "a=session-attribute\r\n"
                  "x=unknown session line\r\n"
                  "m=audio 40002 RTP/AVP 8 101\r\n"
                  "i=medium info\r\n"
                  "c=IN IP4 192.168.1.2\r\n"
                  "b=AS:80\r\n"
                  "a=rtpmap:8 PCMA/8000\r\n"
                  "a=ptime:20\r\n"
                  "m=video 0 RTP/AVP 99\r\n"),
             body.getBodyData());
}

// The input has no t= line, so regeneration inserts "t=0 0" after s=. Clearing the medium's own
// connections drops its c= line, and since there is no session c= line, no connection is written
// at all.
TEST(SdpContents, SessionWithoutTimeGetsTimeZeroAndRemovedConnectionsAreGone)
{
   SdpContents body = sdp("v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nm=audio 5000 RTP/AVP 0\r\nc=IN IP4 1.2.3.4\r\n");
   SdpContents::Session::Medium& audio = body.session().media().front();
   audio.getMediumConnections().clear();
   audio.setPort(0);
   EXPECT_EQ(Data("v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n"), body.getBodyData());
}

// The body is edited inside a parsed message, and the encoded message must carry a Content-Length
// that fits the new body length.
TEST(SdpContents, RewrittenBodyInAMessageUpdatesContentLength)
{
   auto ok = parse(withBody(kOkHead, kPbxSdp));
   ASSERT_TRUE(ok);
   auto* body = dynamic_cast<SdpContents*>(ok->getContents());
   ASSERT_NE(nullptr, body);
   body->session().connection().setAddress("192.168.100.200");
   body->session().media().front().setPort(40000);

   const Data text = encoded(*ok);
   const auto again = parse(text);
   ASSERT_TRUE(again) << text;
   const auto* reread = dynamic_cast<SdpContents*>(again->getContents());
   ASSERT_NE(nullptr, reread);
   EXPECT_EQ(Data("192.168.100.200"), reread->session().connection().getAddress());
   EXPECT_EQ(40000u, reread->session().media().front().port());
   // The header block runs up to the blank line, which is the first CRLFCRLF plus 4 bytes. On
   // reparse the body is cut at Content-Length, so the sum equals the text's size only if the
   // written Content-Length matches the rewritten body.
   EXPECT_EQ(again->getBodyData().size() + text.find("\r\n\r\n") + 4, text.size());
   // The clone carries the rewritten body too.
   const std::unique_ptr<resip::SipMessage> copy(ok->clone());
   EXPECT_EQ(text, encoded(*copy));
}

TEST(SdpContents, SetContentsReplacesBodyAndType)
{
   // withBody is called with no body text, so the BYE has no Content-Type until setContents below
   // supplies one.
   auto bye = parse(withBody(kByeHead));
   ASSERT_TRUE(bye);
   const SdpContents body = sdp(kPhoneSdp);
   bye->setContents(&body);
   const auto again = parse(encoded(*bye));
   ASSERT_TRUE(again);
   EXPECT_EQ(Data(kPhoneSdp), again->getBodyData());
   EXPECT_NE(nullptr, dynamic_cast<SdpContents*>(again->getContents()));
   // The cast gives the null argument a definite Contents pointer type. Clearing the contents must
   // also remove Content-Type and leave Content-Length at 0.
   bye->setContents(static_cast<const resip::Contents*>(nullptr));
   EXPECT_FALSE(bye->exists(resip::h_ContentType));
   EXPECT_NE(Data::npos, encoded(*bye).find("Content-Length: 0\r\n\r\n"));
}

// Each entry must fail SDP parsing, either from a bad or missing value or from a line out of
// place. Examples are a first line other than v=, a non-numeric or overflowing number, a TTL above
// 255, a port of -1 or 70000, an attribute with an empty name, and an o= line that is missing or
// comes after the media.
const char* const kBrokenBodies[] = {
   "x=0\r\n",
   "o=- 1 1 IN IP4 1.2.3.4\r\nv=0\r\n",
   "v=zero\r\n",
   "v=99999999999\r\n",
   "v=0\r\no=too few words\r\n",
   "v=0\r\nc=IN IP4\r\n",
   "v=0\r\nc=IN IP5 1.2.3.4\r\n",
   "v=0\r\nc=IN IP4 1.2.3.4/300\r\n",
   "v=0\r\nc=IN IP4 1.2.3.4/1/99999999999\r\n",
   "v=0\r\nr=7d 1h 0 25h\r\n",
   "v=0\r\nm=audio\r\n",
   "v=0\r\nm=audio abc RTP/AVP 0\r\n",
   "v=0\r\nm=audio -1 RTP/AVP 0\r\n",
   "v=0\r\nm=audio 70000 RTP/AVP 0\r\n",
   "v=0\r\nm=audio 4000/99999999999 RTP/AVP 0\r\n",
   "v=0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN\r\n",
   "v=0\r\na=:value\r\n",
   "v=0\r\nthis is not sdp\r\n",
   // Read without its origin, the body would be written back with an empty o= address.
   "v=0\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
   "v=0\r\ns=-\r\nm=audio 4000 RTP/AVP 0\r\no=- 1 1 IN IP4 1.2.3.4\r\n",
   "\r\n\r\n",
};

TEST(SdpContents, BrokenBodiesThrowParseExceptionAndTheMessageStillEncodes)
{
   for (const char* broken : kBrokenBodies)
   {
      // On its own, the text already throws at construction.
      EXPECT_THROW(sdp(broken), resip::ParseException) << broken;
      auto message = parse(withBody(kOkHead, broken));
      ASSERT_TRUE(message) << broken;
      // Inside a message, the SIP parse succeeds and the SDP error surfaces only when getContents
      // reads the body. The unparsed body must still be encoded exactly as received.
      EXPECT_THROW(message->getContents(), resip::ParseException) << broken;
      EXPECT_EQ(withBody(kOkHead, broken), encoded(*message)) << broken;
   }
}

// One hundred m= lines exceed the parser's limit on media per body, so construction throws.
TEST(SdpContents, TooManyMediaAreRefused)
{
   Data body = "v=0\r\n";
   for (int i = 0; i < 100; ++i)
   {
      body += "m=audio 4000 RTP/AVP 0\r\n";
   }
   EXPECT_THROW(sdp(body), resip::ParseException);
}

}  // namespace
