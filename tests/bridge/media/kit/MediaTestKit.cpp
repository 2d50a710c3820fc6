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
   bridge.rtpSockets.reserve(bridge.rtpSockets.size() + static_cast<std::size_t>(count));
   for (int index = 0; index < count; ++index)
   {
      bridge.rtpSockets.emplace_back();
      if (!bridge.rtpSockets.back().init(bridge, 0))
      {
         throw std::runtime_error("no RTP socket on loopback");
      }
   }
   bridge.rtpOut = "RTP0";
}

std::uint32_t ip(const char* dotted)
{
   in_addr address{};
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
   result->localIp = ip(localIp);
   result->localPort = net(localPort);
   result->remoteIp = ip(remoteIp);
   result->remotePort = net(remotePort);
   return result;
}

bool waitReadable(const ovt::RtpSocket& socket, resip::FdSet& readSet, int timeoutMs)
{
   readSet.reset();
   readSet.setRead(socket.sock);
   return readSet.selectMilliSeconds(static_cast<unsigned long>(timeoutMs)) > 0 && readSet.readyToRead(socket.sock);
}

UdpPeer::UdpPeer()
{
   sock = ::socket(AF_INET, SOCK_DGRAM, 0);
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof(address);
   if (sock < 0 || ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
       ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
   {
      throw std::runtime_error("no UDP peer on 127.0.0.1");
   }
}

UdpPeer::~UdpPeer() { ::close(sock); }

std::uint16_t UdpPeer::port() const { return ntohs(address.sin_port); }

void UdpPeer::sendTo(std::uint16_t hostPort, const std::string& bytes) const
{
   sockaddr_in target{};
   target.sin_family = AF_INET;
   target.sin_port = htons(hostPort);
   target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (::sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) !=
       static_cast<ssize_t>(bytes.size()))
   {
      throw std::runtime_error("UDP peer could not send");
   }
}

bool UdpPeer::receive(std::string& bytes, int timeoutMs) const
{
   pollfd ready{sock, POLLIN, 0};
   if (::poll(&ready, 1, timeoutMs) != 1)
   {
      return false;
   }
   char buffer[70000];
   const ssize_t length = ::recv(sock, buffer, sizeof(buffer), 0);
   if (length < 0)
   {
      return false;
   }
   bytes.assign(buffer, static_cast<std::size_t>(length));
   return true;
}

std::string payload(std::size_t length, char seed)
{
   std::string bytes(length, '\0');
   for (std::size_t index = 0; index < length; ++index)
   {
      bytes[index] = static_cast<char>(seed + static_cast<char>(index % 23));
   }
   return bytes;
}

}  // namespace mediatest
