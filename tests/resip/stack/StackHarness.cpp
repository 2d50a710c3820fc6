/*
 * Builds the UDP rig the stack tests share: ShortTimers shrinks the stack's global timers while it
 * lives, RawPhone is a plain loopback socket playing the phone, and StackHarness runs a SipStack
 * with one UDP transport. pump drives select and process and keeps what the stack hands to the
 * user, which nextForUser returns oldest first; phoneHears pumps while draining the phone's
 * socket. The text helpers build requests and responses and read first lines.
 */
#include "StackHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "resip/rutil/DataStream.h"
#include "resip/sip/Helper.h"
#include "resip/stack/UdpTransport.h"

namespace sipstack_test
{

using Clock = std::chrono::steady_clock;

// With t1Ms 20, T2 is 160, T4 200 and TD 1280 ms; T100, TC and TS are only saved, so the
// destructor can put them back.
ShortTimers::ShortTimers(std::uint64_t t1Ms)
   : mSaved{resip::Timer::T1, resip::Timer::T2, resip::Timer::T4, resip::Timer::TD,
            resip::Timer::T100, resip::Timer::TC, resip::Timer::TS}
{
   resip::Timer::T1 = t1Ms;
   resip::Timer::T2 = 8 * t1Ms;
   resip::Timer::T4 = 10 * t1Ms;
   resip::Timer::TD = 64 * t1Ms;
}

// The timers are globals, so all seven saved values go back, or short timers would carry into the
// next test.
ShortTimers::~ShortTimers()
{
   resip::Timer::T1 = mSaved[0];
   resip::Timer::T2 = mSaved[1];
   resip::Timer::T4 = mSaved[2];
   resip::Timer::TD = mSaved[3];
   resip::Timer::T100 = mSaved[4];
   resip::Timer::TC = mSaved[5];
   resip::Timer::TS = mSaved[6];
}

// Binds to loopback port 0 and asks getsockname which ephemeral port was chosen; any failure
// throws rather than leaving a phone that cannot send.
RawPhone::RawPhone() : mSocket(::socket(AF_INET, SOCK_DGRAM, 0)), mPort(0)
{
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof(address);
   if (mSocket < 0 || ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
       ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
   {
      throw std::runtime_error("cannot bind the test phone's socket");
   }
   mPort = ntohs(address.sin_port);
}

RawPhone::~RawPhone() { ::close(mSocket); }

void RawPhone::sendTo(int port, const std::string& bytes) const
{
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   address.sin_port = htons(static_cast<uint16_t>(port));
   ::sendto(mSocket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

// An empty string means nothing arrived within the time-out or recv failed; 65536 bytes hold any
// UDP datagram.
std::string RawPhone::receive(int timeoutMs) const
{
   pollfd waiting{mSocket, POLLIN, 0};
   if (::poll(&waiting, 1, timeoutMs) <= 0)
   {
      return std::string();
   }
   char buffer[65536];
   const ssize_t length = ::recv(mSocket, buffer, sizeof(buffer), 0);
   return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::vector<std::string> RawPhone::receiveAll(int timeoutMs) const
{
   std::vector<std::string> all;
   const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
   while (Clock::now() < end)
   {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      // At least 1 ms per poll, so a deadline just reached never becomes a zero-time-out spin;
      // datagrams are collected until the deadline, not the first silence.
      std::string datagram = receive(static_cast<int>(std::max<long long>(left, 1)));
      if (!datagram.empty())
      {
         all.push_back(std::move(datagram));
      }
   }
   return all;
}

StackHarness::StackHarness() : mStack(std::make_unique<resip::SipStack>())
{
   auto transport = std::make_unique<resip::UdpTransport>(mStack->stateMacFifo(), 0, resip::V4,
                                                          resip::StunDisabled, "127.0.0.1");
   // Port 0 lets the system choose, so the port is read here, before the transport is moved into
   // the stack.
   mPort = transport->port();
   mStack->addTransport(std::move(transport));
}

void StackHarness::pump(int milliseconds)
{
   const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
   // The do-while makes at least one pass even for 0 ms; each select waits at most 5 ms, less if a
   // stack timer is due sooner.
   do
   {
      resip::FdSet fdset;
      mStack->buildFdSet(fdset);
      fdset.selectMilliSeconds(std::min(mStack->getTimeTillNextProcessMS(5), 5u));
      mStack->process(fdset);
      // Kept in arrival order, so a message arriving during phoneHears is still there for a later
      // nextForUser.
      while (resip::Message* message = mStack->receiveAny())
      {
         mReceived.emplace_back(dynamic_cast<resip::SipMessage*>(message));
      }
   } while (Clock::now() < end);
}

std::unique_ptr<resip::SipMessage> StackHarness::nextForUser(int timeoutMs)
{
   const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
   while (mReceived.empty() && Clock::now() < end)
   {
      pump(5);
   }
   if (mReceived.empty())
   {
      return nullptr;
   }
   std::unique_ptr<resip::SipMessage> first = std::move(mReceived.front());
   mReceived.erase(mReceived.begin());
   return first;
}

std::vector<std::string> phoneHears(StackHarness& harness, const RawPhone& phone, int milliseconds)
{
   std::vector<std::string> heard;
   const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
   while (Clock::now() < end)
   {
      harness.pump(2);
      // Time-out 0 reads only what is already queued, keeping the 2 ms pump cadence.
      for (std::string datagram = phone.receive(0); !datagram.empty(); datagram = phone.receive(0))
      {
         heard.push_back(datagram);
      }
   }
   return heard;
}

std::string request(const std::string& method, int stackPort, int phonePort, const std::string& branch,
                    const std::string& callId, unsigned cseq, const std::string& extra)
{
   std::ostringstream text;
   text << method << " sip:service@127.0.0.1:" << stackPort << " SIP/2.0\r\n"
        << "Via: SIP/2.0/UDP 127.0.0.1:" << phonePort << ";branch=" << branch << ";rport\r\n"
        << "From: <sip:phone@127.0.0.1>;tag=from-tag\r\n"
        << "To: <sip:service@127.0.0.1>\r\n"
        << "Call-ID: " << callId << "\r\n"
        << "CSeq: " << cseq << " " << method << "\r\n"
        << "Max-Forwards: 70\r\n"
        << extra << "Content-Length: 0\r\n\r\n";
   return text.str();
}

std::string answer(const std::string& requestBytes, int code, const std::string& toTag)
{
   std::unique_ptr<resip::SipMessage> received = parse(requestBytes);
   std::unique_ptr<resip::SipMessage> made(resip::Helper::makeResponse(*received, code));
   made->header(resip::h_To).param(resip::p_tag) = toTag.c_str();
   made->remove(resip::h_Contacts);
   resip::Data bytes;
   {
      resip::DataStream stream(bytes);
      made->encode(stream);
   }
   return bytes.c_str();
}

std::unique_ptr<resip::SipMessage> parse(const std::string& bytes)
{
   // Throws with the text instead of returning null, so a malformed fixture fails its test at
   // once.
   std::unique_ptr<resip::SipMessage> message(resip::SipMessage::make(resip::Data(bytes), true));
   if (!message)
   {
      throw std::runtime_error("not a SIP message: " + bytes);
   }
   return message;
}

std::string firstLine(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n")); }

int statusOf(const std::string& bytes)
{
   const std::string line = firstLine(bytes);
   // SIP/2.0 486 Busy Here gives 486; a request line or an empty string gives 0.
   return line.compare(0, 8, "SIP/2.0 ") == 0 ? std::atoi(line.c_str() + 8) : 0;
}

std::string methodOf(const std::string& bytes)
{
   const std::string line = firstLine(bytes);
   return statusOf(bytes) != 0 ? std::string() : line.substr(0, line.find(' '));
}

}  // namespace sipstack_test
