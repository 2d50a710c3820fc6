// libFuzzer target: whole call flows through one bridge. The input is a script (CallScript.h) of
// datagrams from two phones, SIP messages and raw packets from the tunnel, tunnel losses and returns,
// and time passing; each input meets a fresh bridge with the tunnel up.
//
// The bridge is the real one, with its real SIP stack and its real phones' transport (the bridge's
// UdpAndMCastTransport, bound to 127.0.0.1:5070 in a network namespace of the target's own): a
// phone's datagram enters where the transport's socket reader hands it on, and the run loop's own
// step takes each message the stack has for the bridge. Only the two ends are captured: what the
// transport would write toward a phone, and what the bridge sends into the tunnel (there is no
// tunnel object; a subclass records the packets). The RTP sockets are never opened (their addresses
// set by hand), so media is registered and SDP rewritten without a socket.
//
// After every record the target checks, and aborts with what it found:
//   - every message sent either way reads again (SipReadBack.h: this library with every header,
//     GNU oSIP, Content-Length, SDP lines). A reader's refusal is excused once some message of the
//     script was itself refused by that reader: what a phone or the PBX wrote goes on as it came;
//   - every media mapping (an RTP socket's table, the local media map) is a connection of a session
//     in the bridge's session map;
// and at the end, after a last tunnel loss, that no session and no mapping is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CallScript.h"
#include "FuzzSupport.h"
#include "PrivateNetwork.h"
#include "bridge/UdpAndMCastTransport.h"
#include "bridge/call/CallSession.h"
#include "bridge/media/RtpMediumConnection.h"
#include "readback/SipReadBack.h"
#include "resip/rutil/BaseException.h"
#include "resip/rutil/DataStream.h"
#include "resip/rutil/LogThrottle.h"
#include "resip/rutil/ResipClock.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/SipStack.h"
#include "service/ExceptionGuard.h"
#include "tests/bridge/support/BridgeTestAccess.h"
#include "tests/bridge/support/MediaRelayInspector.h"

namespace
{

// A message as it left the bridge, and toward which side.
struct Sent
{
   const char* toward;
   std::string text;
};
using Outbox = std::vector<Sent>;

[[noreturn]] void fail(const std::string& what)
{
   std::fprintf(stderr, "\n*** %s\n", what.c_str());
   std::abort();
}

// The bridge's phones' transport; a datagram from a phone enters as the socket reader hands it on,
// and nothing is written toward the phones: it is recorded instead.
class PhoneSideTransport : public UdpAndMCastTransport
{
 public:
   PhoneSideTransport(resip::SipStack& stack, Outbox& outbox)
      : UdpAndMCastTransport(stack, "127.0.0.1", 5070), outbox(outbox)
   {
   }
   void receive(const std::string& datagram, const resip::Tuple& source)
   {
      processRxDatagram(datagram.data(), datagram.size(), source);
   }
   void send(std::unique_ptr<resip::SendData> data) override
   {
      outbox.push_back({"a phone", std::string(data->data.data(), data->data.size())});
   }

 private:
   Outbox& outbox;
};

std::string encoded(const resip::SipMessage& message)
{
   resip::Data text;
   {
      resip::DataStream stream(text);
      message.encode(stream);
      stream.flush();
   }
   return std::string(text.data(), text.size());
}

// The bridge with its sends into the tunnel recorded: the session and the run loop's step reach them
// through the bridge's virtual sendToTunnel.
class TunnelRecordingBridge : public ovt::Bridge
{
 public:
   explicit TunnelRecordingBridge(Outbox& outbox) : ovt::Bridge(fuzz::bridgeSection()), outbox(outbox) {}
   bool sendToTunnel(const resip::SipMessage& message) override
   {
      if (!ovt::Bridge::sendToTunnel(message))
      {
         return false;
      }
      outbox.push_back({"the tunnel", encoded(message)});
      return true;
   }

 private:
   Outbox& outbox;
};

// The readers whose refusal is excused, each by name: one of the script's own messages was refused
// by it, and the bridge may forward such text as it came.
struct ReadBackCheck
{
   const char* name;
   std::string (*fault)(const std::string&);
   bool excused;
};

// Rounds of the stack's work and the bridge's step after one record; each round lets what the
// bridge sent reach the stack's transactions. Bounded, as a run loop's passes are not.
constexpr int SettleRounds = 16;
constexpr int MessagesPerRound = 64;
constexpr std::size_t MostRecords = 48;

class CallRig
{
 public:
   CallRig() : bridge(outbox)
   {
      resip::ResipClock::setOffsetForTesting(0);
      auto stack = std::make_unique<resip::SipStack>();
      auto ownTransport = std::make_unique<PhoneSideTransport>(*stack, outbox);
      transport = ownTransport.get();
      stack->addTransport(std::move(ownTransport));
      sipStack = stack.get();
      ovt::BridgeTestAccess::giveSipStack(bridge, std::move(stack), transport);
      ovt::BridgeTestAccess::setUniqueId(bridge, "sbc.0a1b2c3d");
      fuzz::giveRtpSockets(bridge);
      bridge.onTunnelConnected();
   }

   void play(const fuzz::CallRecord& record)
   {
      switch (record.kind)
      {
         case fuzz::CallRecord::FromPhoneA:
         case fuzz::CallRecord::FromPhoneB:
            noteInput(record.bytes);
            transport->receive(record.bytes, record.kind == fuzz::CallRecord::FromPhoneA ? phoneA : phoneB);
            break;
         case fuzz::CallRecord::TunnelSip:
         {
            noteInput(record.bytes);
            resip::Data packet("Sip0");
            packet += resip::Data(record.bytes.data(), record.bytes.size());
            bridge.onTunnelPacket(packet);
            break;
         }
         case fuzz::CallRecord::TunnelPacket:
         {
            if (record.bytes.compare(0, 4, "Sip0") == 0)
            {
               noteInput(record.bytes.substr(4));
            }
            resip::Data packet(record.bytes.data(), record.bytes.size());
            bridge.onTunnelPacket(packet);
            break;
         }
         case fuzz::CallRecord::TunnelDown:
            bridge.onTunnelDisconnected();
            break;
         case fuzz::CallRecord::TunnelUp:
            bridge.onTunnelConnected();
            break;
         case fuzz::CallRecord::Wait:
            clockOffsetUs += static_cast<std::int64_t>(record.waitMs) * 1000;
            resip::ResipClock::setOffsetForTesting(clockOffsetUs);
            break;
         case fuzz::CallRecord::Nothing:
            break;
      }
      settle();
      checkSent();
      checkMedia();
   }

   // The last tunnel loss: every call ends, nothing of them stays.
   void finish()
   {
      play(fuzz::CallRecord{fuzz::CallRecord::TunnelDown, {}, 0});
      if (!sessions().empty())
      {
         fail(std::to_string(sessions().size()) + " session(s) left after the tunnel was lost");
      }
      for (const ovt::RtpSocket& socket : mediaprobe::rtpSockets(bridge))
      {
         if (!socket.getMappings().empty())
         {
            fail("an RTP socket still maps media after the tunnel was lost");
         }
      }
      if (!mediaprobe::localMedia(bridge).empty())
      {
         fail("the local media map is not empty after the tunnel was lost");
      }
   }

   ~CallRig() { resip::ResipClock::setOffsetForTesting(0); }

 private:
   ovt::Sessions& sessions() { return ovt::BridgeTestAccess::sessions(bridge); }

   // A message of the script's own: its Call-ID may name a session, and a reader that refuses it
   // is excused from then on.
   void noteInput(const std::string& bytes)
   {
      std::string text = bytes;
      // Also judged as this library reads it and the bridge passes it on: a line that ends in a bare
      // line feed is a line to it, which the readers, splitting at CRLF, would not see.
      std::string asRead;
      try
      {
         const std::unique_ptr<resip::SipMessage> message(resip::SipMessage::make(resip::Data(bytes)));
         if (message && message->exists(resip::h_CallId))
         {
            callIds.insert(message->header(resip::h_CallId).value());
         }
         // Judged as the bridge takes it: bytes beyond its Content-Length are no part of it.
         const std::size_t headEnd = bytes.find("\r\n\r\n");
         if (message && headEnd != std::string::npos)
         {
            const resip::Data body = message->getBodyData();
            text = bytes.substr(0, headEnd + 4) + std::string(body.data(), body.size());
         }
         if (message)
         {
            asRead = encoded(*message);
         }
      }
      catch (const resip::BaseException&)
      {
      }
      for (ReadBackCheck& check : checks)
      {
         check.excused = check.excused || !check.fault(text).empty() || (!asRead.empty() && !check.fault(asRead).empty());
      }
   }

   void settle()
   {
      for (int round = 0; round < SettleRounds; ++round)
      {
         resip::FdSet idle;
         sipStack->process(idle);
         if (!sipStack->hasMessage())
         {
            return;
         }
         for (int taken = 0; taken < MessagesPerRound && sipStack->hasMessage(); ++taken)
         {
            // As Bridge::process guards each message.
            ovt::runGuarded("in Bridge::process", &guardLines, [this] {
               ovt::BridgeTestAccess::handleStackMessage(bridge);
               return true;
            });
         }
      }
   }

   void checkSent()
   {
      for (const Sent& sent : outbox)
      {
         for (const ReadBackCheck& check : checks)
         {
            const std::string fault = check.fault(sent.text);
            if (!fault.empty() && !check.excused)
            {
               fail(std::string("sent toward ") + sent.toward + " (" + check.name + "): " + fault + "\n" + sent.text);
            }
         }
      }
      outbox.clear();
   }

   void checkMedia()
   {
      std::set<const ovt::RtpMediumConnection*> held;
      std::size_t found = 0;
      for (const resip::Data& callId : callIds)
      {
         if (const std::shared_ptr<ovt::CallSession> session = sessions().find(callId))
         {
            ++found;
            for (const auto& connection : session->mediaConnections())
            {
               held.insert(connection.get());
            }
         }
      }
      if (found != sessions().size())
      {
         fail("a session under a Call-ID that no message of the script carried");
      }
      for (const ovt::RtpSocket& socket : mediaprobe::rtpSockets(bridge))
      {
         for (const auto& mapping : socket.getMappings())
         {
            if (held.count(mapping.second.get()) == 0)
            {
               fail("an RTP socket maps media of no session: " + std::string(mapping.second->text().c_str()));
            }
         }
      }
      for (const auto& entry : mediaprobe::localMedia(bridge))
      {
         const std::shared_ptr<ovt::RtpMediumConnection> connection = entry.second.lock();
         if (!connection || held.count(connection.get()) == 0)
         {
            fail("the local media map holds media of no session");
         }
      }
   }

   Outbox outbox;
   TunnelRecordingBridge bridge;
   resip::SipStack* sipStack = nullptr;
   PhoneSideTransport* transport = nullptr;
   const resip::Tuple phoneA{"127.0.0.20", 5062, resip::UDP};
   const resip::Tuple phoneB{"127.0.0.21", 5064, resip::UDP};
   std::int64_t clockOffsetUs = 0;
   std::set<resip::Data> callIds;
   // As the bridge's own limit on the line of a message that throws.
   resip::LogThrottle guardLines;
   ReadBackCheck checks[4] = {{"this library", readback::libraryFault, false},
                              {"oSIP", readback::osipFault, false},
                              {"Content-Length", readback::contentLengthFault, false},
                              {"SDP", readback::sdpFault, false}};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzz::enterPrivateNetwork();
   fuzz::logEverythingToNowhere();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
   const std::vector<fuzz::CallRecord> script =
      fuzz::readCallScript(reinterpret_cast<const char*>(bytes), size, MostRecords);
   if (script.empty())
   {
      return 0;
   }
   CallRig rig;
   for (const fuzz::CallRecord& record : script)
   {
      rig.play(record);
   }
   rig.finish();
   return 0;
}
