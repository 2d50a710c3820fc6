// libFuzzer target: "Sip0" packets from the tunnel, parsed and routed by a bridge (onTunnelPacket).
//
// The input holds one or more packets, each starting at a line that begins with "Sip0" (the first at
// the start); so a seed can play a whole exchange: an INVITE and its CANCEL, or the answers to a call.
// Every input meets a fresh bridge, built from a small configuration and not started, in which one
// call is already under way: a phone's INVITE with an SDP offer (Call-ID "call-1@127.0.0.20") has
// crossed toward the tunnel, so responses and in-dialog requests from the tunnel find its session.
//
// Nothing reaches the network. The bridge gets what routing needs in place of what its start makes:
// a SIP stack whose one transport only reads back what it is handed (each datagram must be a SIP
// message again), two RTP sockets that are never opened (their addresses set by hand, so that media
// is registered and SDP rewritten), and the tunnel reported up with no tunnel object, so what goes
// into the tunnel is written in full and dropped. The phones' transport is the one thing left out
// (it would join multicast groups on every interface): no URI names the bridge here.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/SipStack.h"
#include "resip/stack/Transport.h"
#include "tests/bridge/support/BridgeTestAccess.h"
#include "tunnel/framing/PacketTag.h"

namespace
{

// Reads back each datagram the stack would send, and sends nothing.
class ReadBackTransport : public resip::Transport
{
 public:
   explicit ReadBackTransport(resip::SipStack& stack)
      : resip::Transport(stack.stateMacFifo(), 5070, resip::V4, "127.0.0.1")
   {
   }
   void buildFdSet(resip::FdSet&) override {}
   void process(resip::FdSet&) override {}
   void process() override {}
   bool isReliable() const override { return false; }
   bool isDatagram() const override { return true; }
   resip::TransportType transport() const override { return resip::UDP; }
   void send(std::unique_ptr<resip::SendData> data) override
   {
      if (!std::unique_ptr<resip::SipMessage>(resip::SipMessage::make(data->data)))
      {
         std::abort();
      }
   }
};

const char* const PhoneOffer =
   "v=0\r\n"
   "o=100 1 1 IN IP4 127.0.0.20\r\n"
   "s=call\r\n"
   "c=IN IP4 127.0.0.20\r\n"
   "t=0 0\r\n"
   "m=audio 5004 RTP/AVP 0 8 101\r\n"
   "a=rtpmap:101 telephone-event/8000\r\n"
   "a=sendrecv\r\n";

std::unique_ptr<resip::SipMessage> phoneInvite()
{
   const std::string body = PhoneOffer;
   const std::string text = "INVITE sip:200@127.0.0.5:5080 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.20:5062;branch=z9hG4bKphone1;rport\r\n"
                            "Max-Forwards: 70\r\n"
                            "From: <sip:100@127.0.0.20:5062>;tag=a\r\n"
                            "To: <sip:200@127.0.0.5:5080>\r\n"
                            "Call-ID: call-1@127.0.0.20\r\n"
                            "CSeq: 1 INVITE\r\n"
                            "Contact: <sip:100@127.0.0.20:5062>\r\n"
                            "Content-Type: application/sdp\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
   return std::unique_ptr<resip::SipMessage>(resip::SipMessage::make(resip::Data(text)));
}

std::unique_ptr<ovt::Bridge> bridgeWithCall()
{
   std::unique_ptr<ovt::Bridge> bridge = fuzz::makeBridge();
   auto stack = std::make_unique<resip::SipStack>();
   stack->addTransport(std::make_unique<ReadBackTransport>(*stack));
   ovt::BridgeTestAccess::giveSipStack(*bridge, std::move(stack));
   fuzz::giveRtpSockets(*bridge);
   bridge->onTunnelConnected();

   const std::unique_ptr<resip::SipMessage> invite = phoneInvite();
   if (!invite || !bridge->handleLocalRequest(*invite) || !bridge->sendToTunnel(*invite))
   {
      std::abort();  // the harness itself is wrong
   }
   return bridge;
}

// The next packet starts after a line end, at a line that begins with the tag.
std::size_t nextPacket(const char* text, std::size_t size, std::size_t from)
{
   for (std::size_t at = from; at + ovt::PacketTagSize < size; ++at)
   {
      if (text[at] == '\n' && ovt::hasTag(text + at + 1, size - at - 1, "Sip0"))
      {
         return at + 1;
      }
   }
   return size;
}

// Enough for a call's whole exchange; the rest of a longer input is ignored.
constexpr int MostPacketsPerInput = 8;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzz::logEverythingToNowhere();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
   const char* const text = reinterpret_cast<const char*>(bytes);
   if (!ovt::hasTag(text, size, "Sip0"))
   {
      return 0;
   }
   const std::unique_ptr<ovt::Bridge> bridge = bridgeWithCall();
   std::size_t start = 0;
   for (int packets = 0; start < size && packets < MostPacketsPerInput; ++packets)
   {
      const std::size_t end = nextPacket(text, size, start + ovt::PacketTagSize);
      resip::Data packet(text + start, end - start);
      bridge->onTunnelPacket(packet);
      start = end;
   }
   return 0;
}
