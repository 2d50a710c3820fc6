// Shared pieces of the media tests: a bridge built from a small configuration and never started, RTP
// sockets bound on loopback, phones as plain UDP sockets on 127.0.0.1, and media connections.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "MediaRelayInspector.h"
#include "RtpMediumConnectionTestAccess.h"
#include "RtpSocketTestAccess.h"
#include "UdpPeer.h"
#include "bridge/Bridge.h"
#include "bridge/media/RtpMediumConnection.h"
#include "resip/rutil/FdSet.h"

namespace mediatest
{

// A bridge named "T" that is never started: no stack, no tunnel, no thread.
std::unique_ptr<ovt::Bridge> makeBridge();

// Adds `count` RTP sockets, each bound to a port of the system's choice, and sets `rtpOut` to the tag.
void addRtpSockets(ovt::Bridge& bridge, int count);

// An IPv4 address in network order from its dotted text.
std::uint32_t ip(const char* dotted);
inline std::uint16_t net(std::uint16_t hostPort) { return htons(hostPort); }

// A connection with the phone at localIp:localPort and the tunnel side at remoteIp:remotePort (host ports).
std::shared_ptr<ovt::RtpMediumConnection> connection(const char* localIp, std::uint16_t localPort,
                                                      const char* remoteIp = "10.0.0.7",
                                                      std::uint16_t remotePort = 5004);

// Waits until the socket has a datagram; the set then names it, as the RTP thread's select leaves it.
bool waitReadable(const ovt::RtpSocket& socket, resip::FdSet& readSet, int timeoutMs = 1000);

// Polls `done` every few milliseconds for at most `timeoutMs`; true once it holds.
template <typename Done>
bool waitUntil(Done done, int timeoutMs = 2000)
{
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   while (!done())
   {
      if (std::chrono::steady_clock::now() >= deadline)
      {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   return true;
}

// A phone's media socket on 127.0.0.1.
using UdpPeer = bridgetest::UdpPeer;

// A datagram of `length` bytes whose content tells its position (so a cut or shift shows).
std::string payload(std::size_t length, char seed = 'a');

}  // namespace mediatest
