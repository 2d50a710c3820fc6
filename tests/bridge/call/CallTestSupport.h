// What the call-session tests share: a bridge built from a configuration section but never started
// (no SIP stack, tunnel down), RTP sockets bound on loopback for it, SIP messages of one dialog as
// each side hands them to a session, and SDP bodies.
//
// The dialog: the phone 100 at 127.0.0.20:5062, the PBX's user 200 at 10.0.0.5 behind the tunnel,
// the bridge at 127.0.0.1:5060. Call-ID "call-1". A message's transaction id is the text after the
// RFC 3261 cookie of its top Via's branch.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "BridgeHarness.h"
#include "BridgeTestAccess.h"
#include "MediaRelayInspector.h"
#include "RtpSocketTestAccess.h"
#include "bridge/Bridge.h"
#include "bridge/call/CallSession.h"
#include "bridge/media/RtpMediumConnection.h"
#include "bridge/media/RtpSocket.h"
#include "resip/rutil/DataStream.h"
#include "resip/sip/SdpContents.h"
#include "resip/sip/SipMessage.h"
#include "support/LogCapture.h"

namespace calltest
{

const char kCallId[] = "call-1";
const char kPhoneTag[] = "phone-tag";
const char kPbxTag[] = "pbx-tag";
const char kPhoneUri[] = "sip:100@127.0.0.20:5062";
const char kPbxUri[] = "sip:200@10.0.0.5";

// The phone's offer: one audio stream at 127.0.0.20:40000.
const char kPhoneSdp[] =
   "v=0\r\n"
   "o=100 1 1 IN IP4 127.0.0.20\r\n"
   "s=-\r\n"
   "c=IN IP4 127.0.0.20\r\n"
   "t=0 0\r\n"
   "m=audio 40000 RTP/AVP 0 8\r\n"
   "a=rtpmap:0 PCMU/8000\r\n";

// The PBX's answer: one audio stream at 10.0.0.5:30000.
const char kPbxSdp[] =
   "v=0\r\n"
   "o=PBX 7 7 IN IP4 10.0.0.5\r\n"
   "s=PBX\r\n"
   "c=IN IP4 10.0.0.5\r\n"
   "t=0 0\r\n"
   "m=audio 30000 RTP/AVP 8\r\n"
   "a=rtpmap:8 PCMA/8000\r\n";

enum class Origin
{
   Phone,   // from the local SIP stack (external)
   Tunnel   // parsed from a "Sip0" packet; a request has the bridge's Via and a forced target
};

constexpr Origin P = Origin::Phone;
constexpr Origin T = Origin::Tunnel;

enum class Body
{
   None,
   Sdp,
   Other  // a body that is not SDP
};

// One SIP message. A request's From is its sender; a response's From and To are its request's.
struct Sip
{
   std::string method = "INVITE";
   int status = 0;  // 0: a request
   std::string tid = "tid-1";
   unsigned cseq = 1;
   Body body = Body::None;
   std::string sdp;  // the SDP of Body::Sdp; empty: the sender's default
   std::optional<std::string> fromTag;  // unset: the requester's tag; "": none
   std::string toTag;                   // "": none
   bool contact = true;
};

inline Sip request(const std::string& method, Body body = Body::None, const std::string& tid = "tid-1")
{
   Sip sip;
   sip.method = method;
   sip.body = body;
   sip.tid = tid;
   return sip;
}

// A response to `method`; its TID is that of the request it answers.
inline Sip reply(int status, const std::string& method, Body body = Body::None, const std::string& tid = "tid-1")
{
   Sip sip = request(method, body, tid);
   sip.status = status;
   return sip;
}

inline bool requestedByPhone(Origin origin, const Sip& sip) { return (origin == Origin::Phone) == (sip.status == 0); }

inline std::string sipText(Origin origin, const Sip& sip)
{
   const bool phoneAsks = requestedByPhone(origin, sip);
   const std::string requester = phoneAsks ? kPhoneUri : kPbxUri;
   const std::string receiver = phoneAsks ? kPbxUri : kPhoneUri;
   const std::string fromTag = sip.fromTag.value_or(phoneAsks ? kPhoneTag : kPbxTag);
   // The phone's own transactions carry its Via; the tunnel's carry the Via the bridge pushed.
   const std::string via = phoneAsks ? "SIP/2.0/UDP 127.0.0.20:5062;branch=z9hG4bK" + sip.tid
                                     : "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-524287-1---" + sip.tid + ";rport";
   const bool tunnelSdp = (origin == Origin::Tunnel);
   std::string body;
   std::string contentType;
   if (sip.body == Body::Sdp)
   {
      body = sip.sdp.empty() ? (tunnelSdp ? kPbxSdp : kPhoneSdp) : sip.sdp;
      contentType = "application/sdp";
   }
   else if (sip.body == Body::Other)
   {
      body = "hello";
      contentType = "text/plain";
   }

   std::string text = sip.status == 0 ? sip.method + " " + receiver + " SIP/2.0\r\n"
                                      : "SIP/2.0 " + std::to_string(sip.status) + " Whatever\r\n";
   text += "Via: " + via + "\r\n";
   text += "From: <" + requester + ">" + (fromTag.empty() ? "" : ";tag=" + fromTag) + "\r\n";
   text += "To: <" + receiver + ">" + (sip.toTag.empty() ? "" : ";tag=" + sip.toTag) + "\r\n";
   text += std::string("Call-ID: ") + kCallId + "\r\n";
   text += "CSeq: " + std::to_string(sip.cseq) + " " + sip.method + "\r\n";
   if (sip.contact)
   {
      text += "Contact: <" + std::string(origin == Origin::Phone ? kPhoneUri : "sip:pbx@10.0.0.5:5060") + ">\r\n";
   }
   text += "Max-Forwards: 70\r\n";
   if (!contentType.empty())
   {
      text += "Content-Type: " + contentType + "\r\n";
   }
   text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
   return text;
}

inline std::unique_ptr<resip::SipMessage> message(Origin origin, const Sip& sip)
{
   std::unique_ptr<resip::SipMessage> built(resip::SipMessage::make(resip::Data(sipText(origin, sip)),
                                                                    origin == Origin::Phone));
   if (!built)
   {
      throw std::runtime_error("test message does not parse:\n" + sipText(origin, sip));
   }
   if (origin == Origin::Tunnel && sip.status == 0)
   {
      built->setForceTarget(built->header(resip::h_RequestLine).uri());
   }
   return built;
}

inline resip::SdpContents& sdpOf(const resip::SipMessage& message)
{
   auto* sdp = dynamic_cast<resip::SdpContents*>(message.getContents());
   if (!sdp)
   {
      throw std::runtime_error("message has no SDP");
   }
   return *sdp;
}

inline resip::SdpContents parsedSdp(const std::string& text)
{
   return resip::SdpContents(resip::Data(text), resip::SdpContents::getStaticType());
}

inline std::string text(const resip::SipMessage& sip)
{
   resip::Data out;
   {
      resip::DataStream stream(out);
      stream << sip;
   }
   return out.c_str();
}

// A never-started bridge: no SIP stack, the tunnel down.
inline std::unique_ptr<ovt::Bridge> testBridge() { return bridgetest::makeUnstartedBridge(); }

// An RTP socket as the bridge's start leaves it, but bound on loopback only.
inline void addLoopbackRtpSocket(ovt::Bridge& bridge)
{
   ovt::RtpSocket socket;
   ovt::RtpSocketTestAccess::setRelay(socket, &ovt::BridgeTestAccess::media(bridge));
   SOCKET& sock = ovt::RtpSocketTestAccess::sock(socket);
   sockaddr_in& boundAddress = ovt::RtpSocketTestAccess::boundAddress(socket);
   sock = ::socket(AF_INET, SOCK_DGRAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof(address);
   if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
       ::getsockname(sock, reinterpret_cast<sockaddr*>(&boundAddress), &length) != 0)
   {
      throw std::runtime_error("no loopback RTP socket");
   }
   mediaprobe::rtpSockets(bridge).push_back(std::move(socket));
}

// The SIP message that follows `prefix` in the log (its first or its last occurrence), up to the end
// of its headers; "" when none.
inline std::string loggedText(const tunneltest::LogCapture& log, const std::string& prefix, bool last = false)
{
   const std::string contents = log.contents();
   const std::size_t start = last ? contents.rfind(prefix) : contents.find(prefix);
   if (start == std::string::npos)
   {
      return "";
   }
   const std::size_t from = start + prefix.size();
   const std::size_t end = contents.find("\r\n\r\n", from);
   return end == std::string::npos ? "" : contents.substr(from, end + 4 - from);
}

inline std::unique_ptr<resip::SipMessage> loggedMessage(const tunneltest::LogCapture& log, const std::string& prefix,
                                                        bool last = false)
{
   const std::string text = loggedText(log, prefix, last);
   return std::unique_ptr<resip::SipMessage>(text.empty() ? nullptr : resip::SipMessage::make(resip::Data(text)));
}

const char kToPhone[] = "Sending SIP message to local SIP stack: ";

// A bridge with one loopback RTP socket and a session for "call-1" in its map, as findSession leaves it.
class SessionFixture
{
 public:
   SessionFixture()
   {
      bridge = testBridge();
      addLoopbackRtpSocket(*bridge);
      freshSession();
   }

   // A new session for "call-1" in place of the current one.
   void freshSession()
   {
      session = std::make_shared<ovt::CallSession>(*bridge, ovt::BridgeTestAccess::media(*bridge));
      session->callId = kCallId;
      ovt::BridgeTestAccess::sessions(*bridge).enter(session);
   }

   bool inMap() const { return ovt::BridgeTestAccess::sessions(*bridge).contains(kCallId); }

   tunneltest::LogCapture log{resip::Log::Stack};
   std::unique_ptr<ovt::Bridge> bridge;
   std::shared_ptr<ovt::CallSession> session;
};

// The session's four operations by the side a message comes from, and the messages of one dialog.
class DialogFixture : public SessionFixture
{
 public:
   bool request(Origin origin, const Sip& sip)
   {
      const auto built = message(origin, sip);
      return origin == Origin::Phone ? session->onLocalRequest(*built) : session->onRemoteRequest(*built);
   }
   bool response(Origin responder, const Sip& sip)
   {
      const auto built = message(responder, sip);
      return responder == Origin::Phone ? session->onLocalResponse(*built) : session->onRemoteResponse(*built);
   }
   // The far side's answer to `origin`'s request, with the answerer's To tag.
   static Sip answer(Origin origin, int status, const std::string& method, Body body, const std::string& tid)
   {
      Sip sip = reply(status, method, body, tid);
      sip.toTag = origin == Origin::Phone ? kPbxTag : kPhoneTag;
      return sip;
   }
   static Origin other(Origin origin) { return origin == Origin::Phone ? Origin::Tunnel : Origin::Phone; }
   // `origin`'s ACK of the far side's 2xx: in the dialog, so with the answerer's To tag.
   static Sip ack(Origin origin, const std::string& tid)
   {
      Sip sip = calltest::request("ACK", Body::None, tid);
      sip.toTag = origin == Origin::Phone ? kPbxTag : kPhoneTag;
      return sip;
   }
   // `origin`'s request inside the dialog (or its early dialog): with the far side's To tag.
   static Sip inDialog(Origin origin, const std::string& method, Body body, const std::string& tid, unsigned cseq)
   {
      Sip sip = calltest::request(method, body, tid);
      sip.toTag = origin == Origin::Phone ? kPbxTag : kPhoneTag;
      sip.cseq = cseq;
      return sip;
   }
};

}  // namespace calltest
