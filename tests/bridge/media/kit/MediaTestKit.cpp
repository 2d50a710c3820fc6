/*
 * Gives the media tests their shared pieces: an unstarted bridge, RTP sockets added through the
 * relay, network-order addresses, media connections filled in through test access, a wait for one
 * socket to become readable, and position-marked payloads.
 */
#include "BridgeTestAccess.h"
#include "MediaTestKit.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "BridgeHarness.h"

namespace mediatest
{

std::unique_ptr<ovt::Bridge> makeBridge() { return bridgetest::makeUnstartedBridge(); }

void addRtpSockets(ovt::Bridge& bridge, int count)
{
   mediaprobe::rtpSockets(bridge).reserve(mediaprobe::rtpSockets(bridge).size() + static_cast<std::size_t>(count));
   for (int index = 0; index < count; ++index)
   {
      // Port 0 lets the system pick a free port; a refused socket throws, so no test runs with
      // fewer sockets than it asked for.
      if (!ovt::BridgeTestAccess::media(bridge).addSocket(0))
      {
         throw std::runtime_error("no RTP socket on loopback");
      }
   }
   // The tag is set even when count is 0.
   mediaprobe::rtpOut(bridge) = "RTP0";
}

std::uint32_t ip(const char* dotted)
{
   in_addr address{};
   // inet_pton returns 1 only for valid dotted text; otherwise the text itself becomes the
   // exception message.
   if (::inet_pton(AF_INET, dotted, &address) != 1)
   {
      throw std::invalid_argument(dotted);
   }
   return address.s_addr;
}

std::shared_ptr<ovt::RtpMediumConnection> connection(const char* localIp, std::uint16_t localPort,
                                                      const char* remoteIp, std::uint16_t remotePort)
{
   auto result = std::make_shared<ovt::RtpMediumConnection>();
   ovt::RtpMediumConnectionTestAccess::setLocal(*result, ip(localIp), net(localPort));
   ovt::RtpMediumConnectionTestAccess::setRemote(*result, ip(remoteIp), net(remotePort));
   return result;
}

bool waitReadable(const ovt::RtpSocket& socket, resip::FdSet& readSet, int timeoutMs)
{
   // Clearing first drops descriptors from earlier waits; a timeout or select error returns false.
   readSet.reset();
   readSet.setRead(socket.getSock());
   return readSet.selectMilliSeconds(static_cast<unsigned long>(timeoutMs)) > 0 &&
          readSet.readyToRead(socket.getSock());
}


std::string payload(std::size_t length, char seed)
{
   std::string bytes(length, '\0');
   for (std::size_t index = 0; index < length; ++index)
   {
      // Bytes cycle every 23 positions: with seed 'a', index 0 is 'a', 22 is 'w', 23 is 'a' again.
      bytes[index] = static_cast<char>(seed + static_cast<char>(index % 23));
   }
   return bytes;
}

}  // namespace mediatest
