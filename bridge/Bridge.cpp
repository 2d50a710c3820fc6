// The bridge's life: construction from its configuration section, the start (SIP stack, local
// transport, RTP sockets on even ports, tunnel, unique id, RTP thread), the work of one run-loop pass,
// the stop and the destruction; and the bridge's identity as its parts see it. What happens to a
// single SIP message, tunnel packet or RTP datagram lives in sip/, call/, media/, SipSends.cpp and
// TunnelNotifications.cpp.
#include "bridge/Bridge.h"

#include <arpa/inet.h>

#include <iostream>
#include <stdexcept>

#include "bridge/UdpAndMCastTransport.h"
#include "bridge/call/CallSession.h"
#include "bridge/media/RtpMediumConnection.h"
#include "resip/sip/Helper.h"
#include "resip/sip/SipMessage.h"
#include "resip/sip/Tuple.h"
#include "resip/stack/SipStack.h"
#include "service/ExceptionGuard.h"
#include "service/Logging.h"
#include "service/ProcessState.h"

namespace ovt
{
namespace
{

resip::Data hexOfMacHash(std::uint32_t macHash)
{
   const unsigned char bytes[4] = {static_cast<unsigned char>(macHash >> 24), static_cast<unsigned char>(macHash >> 16),
                                   static_cast<unsigned char>(macHash >> 8), static_cast<unsigned char>(macHash)};
   return resip::Data(bytes, sizeof(bytes)).hex();
}

}  // namespace

Bridge::Bridge(const ConfigSection& section)
{
   if (!readConfig(section))
   {
      throw std::runtime_error("Invalid bridge's configuration!\n  ** " + configError);
   }
}

Bridge::~Bridge()
{
   attachTunnel(nullptr);
   media.closeSockets();
   releaseSipStack();
}

bool Bridge::readConfig(const ConfigSection& section)
{
   std::vector<std::string> warnings;
   const bool read = readBridgeConfig(section, config, configError, warnings);
   for (const std::string& warning : warnings)
   {
      OVT_LOG(LogLevel::Warning, warning);
   }
   if (!read)
   {
      return false;
   }
   OVT_LOG(LogLevel::Notice, bridgeConfigDump(section.fullName(), config));
   return true;
}

bool Bridge::start()
{
   const resip::Data context = "while starting bridge '" + config.bridgeName + "' (" + resip::Data(config.bridgeId) + ")";
   return runGuarded(context, [this] {
      createSipStack();
      if (!media.bindSockets(config.numRtpPorts))
      {
         OVT_LOG(LogLevel::Err, "No RTP socket could be bound for bridge '" << config.bridgeName << "' ("
                                                                           << config.bridgeId << ")");
         return false;
      }
      createTunnel();
      ProcessState* process = currentProcess();
      media.start(process == nullptr ? nullptr : &process->stopRequested);
      return true;
   });
}

void Bridge::createSipStack()
{
   sipStack = std::make_unique<resip::SipStack>();
   auto transport = std::make_unique<UdpAndMCastTransport>(*sipStack, config.localSipAddr, config.localSipPort);
   localTransport = transport.get();
   sipStack->addTransport(std::move(transport));
}

void Bridge::createTunnel()
{
   const resip::Tuple remote(config.tunnelAddress.sin_addr, ntohs(config.tunnelAddress.sin_port), resip::TCP);
   attachTunnel(std::make_unique<TunnelTcp>(*this, resip::Tuple(), remote, config.bridgeId,
                                            config.bridgePassword.hash(), config.bridgeName));
   tunnel->set_dest_fqdn(config.tunnelFqdn);
   if (!config.additionalPoints.empty())
   {
      tunnel->set_secondary_cps(config.additionalPoints);
   }
   tunnel->init();
   uniqueId = "sbc." + hexOfMacHash(tunnel->getMacHash());
   OVT_LOG(LogLevel::Notice, "Tunnel host unique ID=" << uniqueId);
   tunnel->connect();
   if (config.securityMode != 0)
   {
      tunnel->set_security(config.securityMode, config.clientsCertificateFile, config.clientsPrivateKeyFile);
   }
}

void Bridge::attachTunnel(std::unique_ptr<TunnelTcp> newTunnel)
{
   // The old tunnel's path is closed before it goes: once set, no direct send is still under way.
   media.toTunnel().setDirectPath(nullptr);
   tunnel = std::move(newTunnel);
   if (!tunnel)
   {
      return;
   }
   // The RTP thread writes its packets into an idle plain link itself rather than waking the run loop.
   TunnelTcp* const toServer = tunnel.get();
   media.toTunnel().setDirectPath(
      [toServer](const resip::Data* packets, std::size_t count) { return toServer->trySendMedia(packets, count); });
}

void Bridge::buildFdSet(TimedFdSet& fdSet)
{
   runLoopThread.check();
   runGuarded("in Bridge::buildFdSet", [this, &fdSet] {
      sipStack->buildFdSet(fdSet.fdSet);
      // The stack's own timers (100 Trying, retransmissions) must not wait for the pass's full second.
      fdSet.lowerTimeout(sipStack->getTimeTillNextProcessMS(fdSet.timeoutMs));
      tunnel->buildFdSet(fdSet);
      fdSet.fdSet.setRead(media.toTunnel().wakeFd());
      return true;
   });
}

void Bridge::process(TimedFdSet& fdSet)
{
   runLoopThread.check();
   runGuarded("in Bridge::process", [this, &fdSet] {
      sipStack->process(fdSet.fdSet);
      // A message that throws must not cost the tunnel its pass: a stream of bad datagrams would
      // otherwise starve it into its inactivity time-out.
      runGuarded("in Bridge::process", &inputLogLimits.failedLocalSip, [this] {
         handleStackMessage();
         return true;
      });
      tunnel->process(fdSet);
      media.flushRtp();
      sendQueuedRtp();
      return true;
   });
}

void Bridge::sendQueuedRtp()
{
   media.toTunnel().drain([this](const resip::Data& packet) {
      // A bridge that was never started has no tunnel: the blocks are dropped here.
      if (tunnel)
      {
         tunnel->send(packet);
      }
   });
}

// At most one message per pass; the others wait for the following passes.
void Bridge::handleStackMessage()
{
   if (!sipStack->hasMessage())
   {
      return;
   }
   const std::unique_ptr<resip::Message> message(sipStack->receiveAny());
   auto* sip = dynamic_cast<resip::SipMessage*>(message.get());
   if (sip == nullptr)
   {
      if (message)
      {
         OVT_LOG(LogLevel::Err, "Unknown transaction message received: " << *message);
      }
      return;
   }
   if (localTransport->boundIp.empty() || localTransport->boundIp == "0.0.0.0")
   {
      localTransport->detectBoundAddress();
      if (!localTransport->joined)
      {
         localTransport->joinMulticast();
      }
   }
   OVT_LOG(LogLevel::Notice, "Got local SIP message:\n" << *sip);
   std::cout << "Got local SIP message:\n" << sip->brief() << "\n" << std::flush;

   const bool isRequest = sip->isRequest();
   const bool forward = isRequest ? handleLocalRequest(*sip) : handleLocalResponse(*sip);
   if (!forward || sendToTunnel(*sip))
   {
      return;
   }
   // The tunnel is down: a request is answered here (an ACK never is), a response is dropped.
   if (isRequest && sip->method() != resip::ACK)
   {
      const std::unique_ptr<resip::SipMessage> answer(resip::Helper::makeResponse(*sip, 480, "Tunnel is not connected"));
      // The refusal ends the request as a failure from the tunnel side would: a session that the
      // request opened, with its media, must not linger until the next tunnel loss refuses it again.
      (void)handleTunnelResponse(*answer);
      sendToLocal(*answer);
   }
}

BridgeIdentity Bridge::identity() const
{
   BridgeIdentity identity;
   if (localTransport)
   {
      identity.boundIp = localTransport->boundIp;
      identity.boundPort = localTransport->boundPort;
   }
   identity.uniqueId = uniqueId;
   identity.pbxSet = config.pbxSet;
   identity.pbxSipIp = config.pbxSipIp;
   identity.pbxSipPort = config.pbxSipPort;
   return identity;
}

bool Bridge::isUs(const resip::Uri& uri) const { return identity().namesBridge(uri); }

bool Bridge::isPbx(const resip::Uri& uri) const { return identity().namesPbx(uri); }

resip::NameAddr Bridge::recordRouteEntry() const { return identity().recordRoute(); }

void Bridge::stop()
{
   media.join();
   releaseSipStack();
}

void Bridge::releaseSipStack()
{
   if (!sipStack)
   {
      return;
   }
   if (localTransport != nullptr)
   {
      sipStack->removeTransport(localTransport->getKey());
      localTransport = nullptr;
   }
   sipStack.reset();
}

}  // namespace ovt
