// Fuzz target for the UDP transport's datagram path: bytes as one datagram from a phone, through
// parsing, the transport's checks and the transaction layer, up to the user's fifo. Anything may
// be dropped or answered; nothing may crash, hang or leak.
//
// Built as a plain program it runs a bounded, seeded mutation run over a corpus of valid
// messages (the ctest entry); with clang -fsanitize=fuzzer, LLVMFuzzerTestOneInput is the target.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "resip/sip/Helper.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/SipStack.h"
#include "resip/stack/UdpTransport.h"

namespace
{
// Exposes the datagram entry, so no socket traffic is needed to feed it.
class FuzzedTransport : public resip::UdpTransport
{
 public:
   explicit FuzzedTransport(resip::Fifo<resip::TransactionMessage>& fifo)
      : resip::UdpTransport(fifo, 0, resip::V4, resip::StunDisabled, "127.0.0.1")
   {
   }
   void feed(const char* bytes, std::size_t length)
   {
      // Answers go to the discard port on loopback.
      processRxDatagram(bytes, length, resip::Tuple("127.0.0.1", 9, resip::UDP));
   }
};

struct Target
{
   resip::SipStack stack;
   FuzzedTransport* transport = nullptr;

   Target()
   {
      auto owned = std::make_unique<FuzzedTransport>(stack.stateMacFifo());
      transport = owned.get();
      stack.addTransport(std::move(owned));
   }

   void run(const char* bytes, std::size_t length)
   {
      transport->feed(bytes, length);
      resip::FdSet nothingReady;
      stack.process(nothingReady);
      while (resip::Message* message = stack.receiveAny())
      {
         std::unique_ptr<resip::Message> owned(message);
         // The user's side reads what the bridge reads, so lazily parsed headers get parsed too.
         if (auto* sip = dynamic_cast<resip::SipMessage*>(owned.get()))
         {
            sip->brief();
            // Answering exercises the server transactions; answers only ever go to loopback,
            // since the transport stamps the source address into the top Via.
            try
            {
               if (sip->isRequest() && sip->method() != resip::ACK)
               {
                  std::unique_ptr<resip::SipMessage> answer(resip::Helper::makeResponse(*sip, 486));
                  stack.send(std::move(answer));
               }
            }
            catch (const resip::BaseException&)
            {
            }
         }
      }
   }
};

Target& target()
{
   static Target instance;
   return instance;
}

const char* const kCorpus[] = {
   "INVITE sip:100@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-1;rport\r\n"
   "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n"
   "Contact: <sip:200@127.0.0.1:5062>\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
   "Content-Length: 31\r\n\r\nv=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n",
   "ACK sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-1\r\n"
   "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>;tag=b\r\nCall-ID: c1\r\nCSeq: 1 ACK\r\n\r\n",
   "CANCEL sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-1\r\n"
   "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: c1\r\nCSeq: 1 CANCEL\r\n\r\n",
   "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-2\r\n"
   "From: <sip:a@127.0.0.1>;tag=x\r\nTo: <sip:b@127.0.0.1>;tag=y\r\nCall-ID: c2\r\nCSeq: 7 INVITE\r\n\r\n",
   "BYE sip:a@127.0.0.1 SIP/2.0\r\nv: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-3\r\nf: <sip:a@h>;tag=1\r\n"
   "t: <sip:b@h>;tag=2\r\ni: c3\r\nCSeq: 2 BYE\r\nRoute: <sip:127.0.0.1;lr>\r\nl: 0\r\n\r\n",
   "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=old-2543\r\n"
   "From: sip:a@h;tag=1\r\nTo: sip:b@h\r\nCall-ID: c4\r\nCSeq: 4294967295 OPTIONS\r\n\r\n",
};

const char* const kSplices[] = {"\r\n", ":", ";", "<", ">", "@", " ", "\0", "z9hG4bK", "SIP/2.0",
                                "99999999999999999999", "-1", "Content-Length: 4000000000\r\n",
                                "Via: SIP/2.0/UDP ;branch=\r\n", "CSeq: 1\r\n", "\r\n\r\n", "SIP/3.0",
                                "Call-ID: again\r\n", "\\\"\""};

std::string mutate(std::mt19937& random, std::string input)
{
   const int steps = 1 + static_cast<int>(random() % 6);
   for (int step = 0; step < steps; ++step)
   {
      const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
      switch (random() % 5)
      {
         case 0:  // flip one byte
            if (!input.empty())
            {
               input[at % input.size()] = static_cast<char>(random() & 0xFF);
            }
            break;
         case 1:  // cut the tail
            input.resize(at);
            break;
         case 2:  // remove a stretch
            input.erase(at, random() % 40);
            break;
         case 3:  // splice a token that parsers treat specially
         {
            const std::size_t pick = random() % (sizeof(kSplices) / sizeof(kSplices[0]));
            input.insert(at, std::string(kSplices[pick], pick == 7 ? 1 : std::strlen(kSplices[pick])));
            break;
         }
         default:  // repeat a stretch (long headers, repeated headers)
            input.insert(at, input.substr(at, random() % 200));
            break;
      }
   }
   return input;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
   target().run(reinterpret_cast<const char*>(data), size);
   return 0;
}

#ifndef SBC_LIBFUZZER
int main(int argc, char** argv)
{
   // sipstack_fuzz [iterations] [seed]: the same seed replays the same run.
   const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
   std::mt19937 random(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20261212);
   const std::size_t corpusSize = sizeof(kCorpus) / sizeof(kCorpus[0]);
   for (long iteration = 0; iteration < iterations; ++iteration)
   {
      const std::string input = mutate(random, kCorpus[random() % corpusSize]);
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
   }
   std::cout << "fuzzed " << iterations << " datagrams; server transactions left "
             << target().stack.serverTransactionCount() << std::endl;
   return 0;
}
#endif
