// Real-looking SIP messages from phones and PBXs, and small helpers shared by the message tests.
#pragma once

#include <memory>

#include "resip/rutil/DataStream.h"
#include "resip/sip/SipMessage.h"

namespace sipmsgtest
{

// The head (start line and headers, each ended by CRLF) with a Content-Length that fits `body`.
inline resip::Data withBody(const char* head, const char* body = "")
{
   // Content-Length is counted from the body, so `head` must not hold one already and must end in
   // CRLF, since the header is appended directly.
   const resip::Data bodyText(body);
   // The size is cast so a numeric Data constructor writes it as decimal digits.
   return resip::Data(head) + "Content-Length: " + resip::Data(static_cast<unsigned long>(bodyText.size())) +
          "\r\n\r\n" + bodyText;
}

// make() gives an owning pointer, or null when it refuses the text; `external` is passed straight
// through.
inline std::unique_ptr<resip::SipMessage> parse(const resip::Data& text, bool external = false)
{
   return std::unique_ptr<resip::SipMessage>(resip::SipMessage::make(text, external));
}

// Writes the whole message, start line, headers and body; the block closes the stream before
// `text` is returned.
inline resip::Data encoded(const resip::SipMessage& message)
{
   resip::Data text;
   {
      resip::DataStream stream(text);
      stream << message;
   }
   return text;
}

// SDP a phone sends, used as the INVITE body; every line ends in CRLF.
const char kPhoneSdp[] =
   "v=0\r\n"
   "o=100 2890844526 2890844526 IN IP4 192.168.1.20\r\n"
   "s=-\r\n"
   "c=IN IP4 192.168.1.20\r\n"
   "t=0 0\r\n"
   "m=audio 49170 RTP/AVP 0 8 101\r\n"
   "a=rtpmap:0 PCMU/8000\r\n"
   "a=rtpmap:8 PCMA/8000\r\n"
   "a=rtpmap:101 telephone-event/8000\r\n"
   "a=fmtp:101 0-15\r\n"
   "a=sendrecv\r\n";

// SDP from the PBX side, used as the re-INVITE body.
const char kPbxSdp[] =
   "v=0\r\n"
   "o=PBX 1234 1235 IN IP4 10.0.0.5\r\n"
   "s=PBX call\r\n"
   "c=IN IP4 10.0.0.5\r\n"
   "t=0 0\r\n"
   "m=audio 30000 RTP/AVP 8 101\r\n"
   "a=rtpmap:8 PCMA/8000\r\n"
   "a=rtpmap:101 telephone-event/8000\r\n"
   "a=ptime:20\r\n";

// The phone's INVITE without a To tag or Content-Length, which withBody adds; its From tag,
// Call-ID and CSeq number recur in the other heads, which makes them one call.
const char kInviteHead[] =
   "INVITE sip:200@10.0.0.5 SIP/2.0\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK776asdhds;rport\r\n"
   "Max-Forwards: 70\r\n"
   "To: <sip:200@10.0.0.5>\r\n"
   "From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314159 INVITE\r\n"
   "Contact: <sip:100@192.168.1.20:5062>\r\n"
   "Allow: INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, UPDATE\r\n"
   "User-Agent: DeskPhone/2.1\r\n"
   "Content-Type: application/sdp\r\n";

// The PBX's re-INVITE toward the phone: From and To are swapped against kInviteHead, the To
// carries tag 1928301774, and the branch has the library's own form.
const char kReInviteHead[] =
   "INVITE sip:100@192.168.1.20:5062 SIP/2.0\r\n"
   "Via: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-1---5e1c27b8a93d4f01\r\n"
   "Route: <sip:TarvokSBC@192.168.1.2:5060;user=proxy;tnlid=sbc.8a3b2c1d>\r\n"
   "Max-Forwards: 69\r\n"
   "From: <sip:200@10.0.0.5>;tag=as58f4201b\r\n"
   "To: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 102 INVITE\r\n"
   "Contact: <sip:200@10.0.0.5:5080>\r\n"
   "Content-Type: application/sdp\r\n";

// The 180 to kInviteHead: same branch, Call-ID and CSeq, a To tag added, and two Record-Routes on
// separate lines.
const char kRingingHead[] =
   "SIP/2.0 180 Ringing\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK776asdhds;rport=5062;received=192.168.1.20\r\n"
   "Record-Route: <sip:TarvokSBC@192.168.1.2:5060;user=proxy;tnlid=sbc.8a3b2c1d>\r\n"
   "Record-Route: <sip:10.0.0.5:5080;lr>\r\n"
   "From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "To: <sip:200@10.0.0.5>;tag=as58f4201b\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314159 INVITE\r\n"
   "Contact: <sip:200@10.0.0.5:5080>\r\n";

// The same two Record-Routes as kRingingHead, here joined on one line by a comma.
const char kOkHead[] =
   "SIP/2.0 200 OK\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK776asdhds;rport=5062;received=192.168.1.20\r\n"
   "Record-Route: <sip:TarvokSBC@192.168.1.2:5060;user=proxy;tnlid=sbc.8a3b2c1d>, <sip:10.0.0.5:5080;lr>\r\n"
   "From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "To: <sip:200@10.0.0.5>;tag=as58f4201b\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314159 INVITE\r\n"
   "Contact: <sip:200@10.0.0.5:5080>\r\n"
   "Content-Type: application/sdp\r\n";

// The ACK keeps the INVITE's CSeq number with method ACK and uses a new branch.
const char kAckHead[] =
   "ACK sip:200@10.0.0.5:5080 SIP/2.0\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bKnashds7\r\n"
   "Route: <sip:TarvokSBC@192.168.1.2:5060;user=proxy;tnlid=sbc.8a3b2c1d>\r\n"
   "Max-Forwards: 70\r\n"
   "From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "To: <sip:200@10.0.0.5>;tag=as58f4201b\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314159 ACK\r\n";

// The BYE's CSeq is one above the INVITE's.
const char kByeHead[] =
   "BYE sip:TarvokSBC@192.168.1.2:5060;user=proxy;tnlid=sbc.8a3b2c1d SIP/2.0\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bKbye0001\r\n"
   "Route: <sip:200@10.0.0.5:5080>\r\n"
   "Max-Forwards: 70\r\n"
   "From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "To: <sip:200@10.0.0.5>;tag=as58f4201b\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314160 BYE\r\n";

// The CANCEL repeats the INVITE's branch, Call-ID and CSeq number with method CANCEL, and has no
// To tag.
const char kCancelHead[] =
   "CANCEL sip:200@10.0.0.5 SIP/2.0\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK776asdhds;rport\r\n"
   "Max-Forwards: 70\r\n"
   "To: <sip:200@10.0.0.5>\r\n"
   "From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314159 CANCEL\r\n";

// The Refer-To URI carries an escaped Replaces header after "?".
const char kReferHead[] =
   "REFER sip:200@10.0.0.5:5080 SIP/2.0\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bKrefer77\r\n"
   "Max-Forwards: 70\r\n"
   "From: <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "To: <sip:200@10.0.0.5>;tag=as58f4201b\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314161 REFER\r\n"
   "Refer-To: <sip:300@192.168.1.2:5060?Replaces=abc%40host%3Bto-tag%3D1>\r\n"
   "Referred-By: <sip:100@192.168.1.20>\r\n"
   "Contact: <sip:100@192.168.1.20:5062>\r\n";

// Compact names, a folded header and two Vias on one line, as some PBXs send them.
const char kOptionsCompactHead[] =
   "OPTIONS sip:100@192.168.1.20:5062 SIP/2.0\r\n"
   "v: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bKopt1, SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKopt0\r\n"
   "f: <sip:pbx@10.0.0.5>;tag=77aa\r\n"
   "t: <sip:100@192.168.1.20:5062>\r\n"
   "i: opt-4711@10.0.0.5\r\n"
   "CSeq: 1 OPTIONS\r\n"
   "Subject: a header\r\n"
   " folded over two lines\r\n"
   "m: <sip:pbx@10.0.0.5:5080>\r\n"
   "Max-Forwards: 70\r\n";

// An RFC 2543 peer: no magic cookie in its branch.
const char kOldStyleInviteHead[] =
   "INVITE sip:200@10.0.0.5 SIP/2.0\r\n"
   "Via: SIP/2.0/UDP 192.168.1.30:5060;branch=1a2b3c\r\n"
   "To: sip:200@10.0.0.5\r\n"
   "From: sip:101@192.168.1.30;tag=9f8e\r\n"
   "Call-ID: 4711@192.168.1.30\r\n"
   "CSeq: 1 INVITE\r\n";

}  // namespace sipmsgtest
