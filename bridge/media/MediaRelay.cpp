// The media relay's sockets and thread, and the changes a call session makes to a connection's
// addresses. The maps are in MediaMaps.cpp, the relay itself in RtpRelay.cpp.
#include "bridge/media/MediaRelay.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "bridge/media/PackedRtp.h"
#include "bridge/media/RtpMediumConnection.h"
#include "service/ExceptionGuard.h"
#include "service/Logging.h"

namespace ovt
{
namespace
{
// Candidate RTP ports stop here; odd ports are left for RTCP, which is not relayed.
const std::uint32_t HighestRtpPort = 65534;
// Failed binds one RTP socket may meet before it is left out.
const std::uint32_t MaxBindTriesPerSocket = 100;

// Between a failure that escaped the RTP thread's loop and the loop's new start.
constexpr std::chrono::milliseconds RestartPause(100);

bool isOdd(std::uint32_t port) { return (port & 1U) != 0; }
}  // namespace

// The thread must have been joined: it reads the sockets.
MediaRelay::~MediaRelay() { closeSockets(); }

// Socket 0 takes the system's port, moved up to the first even one that binds; every further socket
// tries 2 above the last port tried. A socket that finds no port is left out, so every element that
// stays is bound. A socket the system will not create at all (out of descriptors) is no taken port:
// no other port would do, so the pool stops there with what it has.
bool MediaRelay::bindSockets(std::uint32_t count)
{
   sockets.resize(count);
   if (sockets.empty())
   {
      return false;
   }
   const auto bindOrStop = [this](RtpSocket& socket, std::uint32_t port, bool& stopped) {
      const bool bound = socket.init(*this, static_cast<std::uint16_t>(port));
      stopped = !bound && socket.getCreateError() != 0;
      return bound;
   };
   bool stopped = false;
   std::uint32_t tries = 0;
   RtpSocket& first = sockets.front();
   bool firstBound = bindOrStop(first, 0, stopped);
   while (firstBound && isOdd(first.port()))
   {
      std::uint32_t candidate = first.port() + 1U;
      first.close();
      firstBound = false;
      for (; !firstBound && !stopped && candidate <= HighestRtpPort && tries < MaxBindTriesPerSocket;
           ++candidate, ++tries)
      {
         firstBound = bindOrStop(first, candidate, stopped);
      }
   }
   if (!firstBound)
   {
      first.close();
   }

   std::uint32_t candidate = firstBound ? first.port() + 2U : HighestRtpPort + 1U;
   std::size_t index = 1;
   for (; index < sockets.size() && !stopped; ++index)
   {
      RtpSocket& socket = sockets[index];
      bool bound = false;
      for (tries = 0; !bound && !stopped && candidate <= HighestRtpPort && tries < MaxBindTriesPerSocket; ++tries)
      {
         bound = bindOrStop(socket, candidate, stopped);
         candidate += 2;
      }
      if (!bound)
      {
         socket.close();
      }
   }
   const int cause = stopped ? sockets[index - 1].getCreateError() : 0;
   sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                [](const RtpSocket& socket) { return !socket.isOpen(); }),
                 sockets.end());
   if (stopped)
   {
      OVT_LOG(LogLevel::Err, "RTP sockets stop at " << sockets.size() << " of " << count
                                                    << ": no socket can be created (" << std::strerror(cause) << ")");
   }
   return !sockets.empty();
}

bool MediaRelay::addSocket(std::uint16_t port)
{
   RtpSocket socket;
   if (!socket.init(*this, port))
   {
      return false;
   }
   sockets.push_back(std::move(socket));
   return true;
}

void MediaRelay::start(const std::atomic<bool>* stop)
{
   {
      const std::lock_guard<std::mutex> lock(mutex);
      rtpOut = RtpPacketTag;
   }
   rtpThread = std::thread([this, stop] {
      while (!runGuarded("in the RTP thread; the datagrams at hand are lost", [this, stop] {
         rtpLoop(stop);
         return true;
      }))
      {
         // A pause, so that a failure that lasts writes a line per pause, not per datagram.
         std::this_thread::sleep_for(RestartPause);
      }
   });
}

void MediaRelay::join()
{
   if (rtpThread.joinable())
   {
      rtpThread.join();
   }
}

void MediaRelay::closeSockets()
{
   for (RtpSocket& socket : sockets)
   {
      socket.close();
   }
}

void MediaRelay::setRemoteAddress(RtpMediumConnection& connection, std::uint32_t ip, std::uint16_t port,
                                  std::uint16_t rtcpPort)
{
   const std::lock_guard<std::mutex> lock(mutex);
   connection.remoteIp = ip;
   connection.remotePort = port;
   connection.remoteRtcpPort = rtcpPort;
}

void MediaRelay::setLocalRtcpPort(RtpMediumConnection& connection, std::uint16_t rtcpPort)
{
   const std::lock_guard<std::mutex> lock(mutex);
   connection.localRtcpPort = rtcpPort;
}

void MediaRelay::clearPartner(RtpMediumConnection& connection)
{
   const std::lock_guard<std::mutex> lock(mutex);
   connection.partnerIp = 0;
   connection.partnerPort = 0;
}

void MediaRelay::restoreAddresses(RtpMediumConnection& connection, const RtpMediumConnection& before)
{
   const std::lock_guard<std::mutex> lock(mutex);
   connection.localRtcpPort = before.localRtcpPort;
   connection.remoteIp = before.remoteIp;
   connection.remotePort = before.remotePort;
   connection.remoteRtcpPort = before.remoteRtcpPort;
   connection.partnerIp = before.partnerIp;
   connection.partnerPort = before.partnerPort;
}

}  // namespace ovt
