// A SipStack on a loopback UDP transport and a raw UDP socket that plays the phone, so tests can
// write exact datagrams at the stack and read exactly what it sends back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "resip/sip/SipMessage.h"
#include "resip/stack/SipStack.h"
#include "resip/rutil/TimerQueue.h"

namespace sipstack_test
{

// Short RFC 3261 timers for the length of a test, restored afterwards.
class ShortTimers
{
 public:
   explicit ShortTimers(std::uint64_t t1Ms);
   ~ShortTimers();

 private:
   std::uint64_t mSaved[7];
};

class RawPhone
{
 public:
   RawPhone();
   ~RawPhone();
   int port() const { return mPort; }
   void sendTo(int port, const std::string& bytes) const;
   // The next datagram within the time, or empty text.
   std::string receive(int timeoutMs) const;
   // Every datagram that arrives within the time.
   std::vector<std::string> receiveAll(int timeoutMs) const;

 private:
   int mSocket;
   int mPort;
};

class StackHarness
{
 public:
   StackHarness();
   int port() const { return mPort; }
   resip::SipStack& stack() { return *mStack; }
   // Runs the select loop for the time, collecting what the stack hands to the user.
   void pump(int milliseconds);
   // Pumps until a message for the user arrives (null when none within the time).
   std::unique_ptr<resip::SipMessage> nextForUser(int timeoutMs);
   std::vector<std::unique_ptr<resip::SipMessage>>& received() { return mReceived; }

 private:
   std::unique_ptr<resip::SipStack> mStack;
   int mPort;
   std::vector<std::unique_ptr<resip::SipMessage>> mReceived;
};

// Everything the phone receives while the stack runs for the time.
std::vector<std::string> phoneHears(StackHarness& harness, const RawPhone& phone, int milliseconds);

// A request as a phone writes it; `extra` lines are added before the blank line.
std::string request(const std::string& method, int stackPort, int phonePort, const std::string& branch,
                    const std::string& callId = "call-1", unsigned cseq = 1, const std::string& extra = "");
// The phone's answer to a request the stack sent.
std::string answer(const std::string& requestBytes, int code, const std::string& toTag = "phone-tag");
std::unique_ptr<resip::SipMessage> parse(const std::string& bytes);
int statusOf(const std::string& bytes);
std::string firstLine(const std::string& bytes);
std::string methodOf(const std::string& bytes);

}  // namespace sipstack_test
