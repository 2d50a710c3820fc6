// A plain UDP socket standing for a phone (its SIP or its media) or for a program that holds a port.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace bridgetest
{

class UdpPeer
{
 public:
   // Bound to address:port (port 0: the system's choice); throws std::runtime_error when it cannot.
   explicit UdpPeer(std::uint16_t port = 0, const char* address = "127.0.0.1");
   ~UdpPeer();
   UdpPeer(const UdpPeer&) = delete;
   UdpPeer& operator=(const UdpPeer&) = delete;

   std::uint16_t port() const;  // host order
   // To 127.0.0.1:hostPort; throws when the datagram does not leave whole.
   void sendTo(std::uint16_t hostPort, const std::string& bytes) const;
   // To host:hostPort (a multicast group leaves by the interface of the peer's own address).
   void sendTo(const char* host, std::uint16_t hostPort, const std::string& bytes) const;
   // The next datagram, or false after the time-out (0: only one already there).
   bool receive(std::string& bytes, int timeoutMs = 1000) const;

 private:
   int sock = -1;
   sockaddr_in address{};
};

}  // namespace bridgetest
