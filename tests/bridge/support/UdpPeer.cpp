/*
 * Wraps one IPv4 datagram socket that is bound when constructed and closed when destroyed,
 * standing for a peer in tests. The constructor reads back the bound address, so port() reports
 * the system's choice when port 0 was asked for. sendTo throws on an unreadable host or a short
 * send, and receive waits with poll and then reads a single datagram. Copying is deleted, so only
 * one object ever closes the descriptor.
 */
#include "UdpPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace bridgetest
{

UdpPeer::UdpPeer(std::uint16_t port, const char* host)
{
   sock = ::socket(AF_INET, SOCK_DGRAM, 0);
   address.sin_family = AF_INET;
   address.sin_port = htons(port);
   socklen_t length = sizeof(address);
   // The chain stops at its first failure; getsockname then overwrites address, so asking for port
   // 0 leaves the assigned port (say 40312) in address.sin_port.
   const bool bound = sock >= 0 && ::inet_pton(AF_INET, host, &address.sin_addr) == 1 &&
                      ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0;
   if (!bound)
   {
      // The destructor does not run after a constructor throws, so a descriptor that was opened
      // must be closed here.
      if (sock >= 0)
      {
         ::close(sock);
      }
      throw std::runtime_error("no UDP socket on " + std::string(host) + ":" + std::to_string(port));
   }
}

UdpPeer::~UdpPeer() { ::close(sock); }

std::uint16_t UdpPeer::port() const { return ntohs(address.sin_port); }

void UdpPeer::sendTo(std::uint16_t hostPort, const std::string& bytes) const { sendTo("127.0.0.1", hostPort, bytes); }

void UdpPeer::sendTo(const char* host, std::uint16_t hostPort, const std::string& bytes) const
{
   sockaddr_in target{};
   target.sin_family = AF_INET;
   target.sin_port = htons(hostPort);
   if (::inet_pton(AF_INET, host, &target.sin_addr) != 1)
   {
      throw std::runtime_error("UDP peer cannot send to " + std::string(host));
   }
   if (::sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) !=
       static_cast<ssize_t>(bytes.size()))
   {
      throw std::runtime_error("UDP peer could not send");
   }
}

bool UdpPeer::receive(std::string& bytes, int timeoutMs) const
{
   pollfd ready{sock, POLLIN, 0};
   // poll gives 0 on time-out and -1 on error; both return false without reading, and a time-out
   // of 0 only looks at what is already queued.
   if (::poll(&ready, 1, timeoutMs) != 1)
   {
      return false;
   }
   // Larger than any UDP payload, so a datagram is read whole by the single recv.
   char buffer[70000];
   const ssize_t length = ::recv(sock, buffer, sizeof(buffer), 0);
   if (length < 0)
   {
      return false;
   }
   bytes.assign(buffer, static_cast<std::size_t>(length));
   return true;
}

}  // namespace bridgetest
