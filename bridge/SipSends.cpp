// The bridge's two ways out for a SIP message: into the tunnel as a "Sip0" packet (the tag, then the
// message's text), or to the phones through the local SIP stack, which sends its own copy; and the
// other services of the local stack that the SIP routing and the call sessions ask for. A bridge that
// was never started, or was stopped, has no stack: nothing goes to the phones then.
#include <memory>
#include <utility>

#include "bridge/Bridge.h"
#include "resip/rutil/DataStream.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/SipStack.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{

const resip::Data SipPacketTag("Sip0");

}  // namespace

bool Bridge::sendToTunnel(const resip::SipMessage& message)
{
   if (!tunnelConnected)
   {
      OVT_LOG(LogLevel::Err, "Tunnel is not connected! SIP message is not sent: " << message.brief());
      return false;
   }
   resip::Data packet(SipPacketTag);
   {
      resip::DataStream stream(packet);
      message.encode(stream);
      stream.flush();
   }
   // The tunnel logs and handles its own failures; it may even report itself lost from in here.
   if (tunnel)
   {
      tunnel->send(packet);
   }
   OVT_LOG(LogLevel::Notice, "Sent to tunnel:\n" << packet.substr(SipPacketTag.size()));
   return true;
}

void Bridge::sendToLocal(const resip::SipMessage& message)
{
   OVT_LOG(LogLevel::Notice, "Sending SIP message to local SIP stack: " << message);
   if (sipStack)
   {
      sipStack->send(message);
   }
}

void Bridge::handToLocalStack(std::unique_ptr<resip::SipMessage> message)
{
   if (sipStack)
   {
      sipStack->send(std::move(message));
   }
}

resip::Data Bridge::localHostname() const { return sipStack ? sipStack->getHostname() : resip::Data::Empty; }

void Bridge::cancelClientInviteTransaction(const resip::Data& tid)
{
   if (sipStack)
   {
      sipStack->cancelClientInviteTransaction(tid);
   }
}

}  // namespace ovt
