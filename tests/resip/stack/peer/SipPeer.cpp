// A small SIP endpoint on the library's SipStack, driven the way the bridge drives its stack: one
// select loop that builds the stack's set, waits, runs process() and takes every message with
// receiveAny(), answering or continuing the call with send(). The integration tests run it
// against sipp (and small Python peers) on loopback.
//
//   sipstack_peer --mode uas [--port P] [--ring-ms N] [--calls N] [--duration S] [--t1 MS] [--stats]
//   sipstack_peer --mode uac --target 127.0.0.1:P [--cancel now|provisional] [--expect CODE] ...
//
// It prints "PORT <n>" once the transport is bound, and "RESULT key=value ..." when it ends.
// Exit code 0 when the run went as expected.
#include <iostream>
#include <memory>

#include "resip/rutil/Log.h"
#include "resip/stack/SipStack.h"
#include "resip/rutil/TimerQueue.h"
#include "resip/stack/UdpTransport.h"

#include "PeerOptions.h"
#include "PeerRoles.h"

using namespace sipstack_peer;

int main(int argc, char** argv)
{
   Options options;
   if (!parseOptions(argc, argv, options))
   {
      return 2;
   }
   if (!options.logLevel.empty())
   {
      resip::Log::initialize("cerr", options.logLevel.c_str(), argv[0]);
   }
   resip::Timer::T1 = options.t1Ms;
   resip::Timer::T2 = 8 * options.t1Ms;
   resip::Timer::T4 = 10 * options.t1Ms;
   resip::Timer::TD = 64 * options.t1Ms;

   resip::SipStack stack;
   try
   {
      auto transport = std::make_unique<resip::UdpTransport>(stack.stateMacFifo(), options.port,
                                                             resip::V4, resip::StunDisabled, "127.0.0.1");
      options.port = transport->port();
      stack.addTransport(std::move(transport));
   }
   catch (const resip::BaseException& e)
   {
      std::cerr << "cannot bind: " << e << std::endl;
      return 3;
   }
   std::cout << "PORT " << options.port << std::endl;

   std::unique_ptr<Role> role = makeRole(options, stack);
   return role->run() ? 0 : 1;
}
