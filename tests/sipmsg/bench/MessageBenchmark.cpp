// Parse and encode of a typical INVITE with SDP and of a 200 OK, by this library and by GNU oSIP on
// the same bytes, in one run. Two shapes of work for each:
//   Read:    parse, read what the bridge reads (Via branch, From/To tags, Call-ID, CSeq, Contact,
//            Max-Forwards), write the message out unchanged;
//   Rewrite: the same, but every header and the SDP body are written anew from their parsed form.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

// The oSIP headers declare C functions and need C linkage here.
extern "C"
{
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>
}

#include "../MessageText.h"
#include "resip/SdpContents.h"

namespace
{

using resip::Data;
using resip::SipMessage;

// Built once on first use and shared by all iterations, so assembling the text stays outside the
// timed loops.
const Data& invite()
{
   static const Data text = sipmsgtest::withBody(sipmsgtest::kInviteHead, sipmsgtest::kPhoneSdp);
   return text;
}

const Data& ok()
{
   static const Data text = sipmsgtest::withBody(sipmsgtest::kOkHead, sipmsgtest::kPbxSdp);
   return text;
}

// DoNotOptimize keeps each lookup from being removed as unused. Max-Forwards is read only when the
// message carries one.
void readWhatTheBridgeReads(const SipMessage& message, benchmark::State& state)
{
   benchmark::DoNotOptimize(message.getTransactionId());
   benchmark::DoNotOptimize(message.header(resip::h_From).param(resip::p_tag));
   benchmark::DoNotOptimize(message.header(resip::h_To).exists(resip::p_tag));
   benchmark::DoNotOptimize(message.header(resip::h_CallId).value());
   benchmark::DoNotOptimize(message.header(resip::h_CSeq).sequence());
   benchmark::DoNotOptimize(message.header(resip::h_Contacts).front().uri().host());
   if (message.exists(resip::h_MaxForwards))
   {
      benchmark::DoNotOptimize(message.header(resip::h_MaxForwards).value());
   }
   (void)state;
}

// Each iteration parses a fresh message from the same text, reads what the bridge reads and
// encodes the result. In rewrite mode, the non-const header accessors and the change of the SDP
// connection address make encoding write those parts from their parsed form, not from the original
// bytes.
void resipWork(benchmark::State& state, const Data& text, bool rewrite)
{
   for (auto _ : state)
   {
      std::unique_ptr<SipMessage> message(SipMessage::make(text));
      readWhatTheBridgeReads(*message, state);
      if (rewrite)
      {
         message->header(resip::h_Vias);
         message->header(resip::h_From);
         message->header(resip::h_To);
         message->header(resip::h_CallId);
         message->header(resip::h_CSeq);
         message->header(resip::h_Contacts);
         message->header(resip::h_RecordRoutes);
         message->header(resip::h_ContentType);
         // The cast result is used unchecked, so both messages must carry an SDP body.
         auto* body = dynamic_cast<resip::SdpContents*>(message->getContents());
         body->session().connection().setAddress("192.168.1.2");
      }
      Data written;
      {
         resip::DataStream stream(written);
         stream << *message;
      }
      benchmark::DoNotOptimize(written.data());
   }
}

void osipWork(benchmark::State& state, const Data& text, bool rewrite)
{
   // parser_init runs once, on the first call, through this static local.
   static const int initialised = parser_init();
   (void)initialised;
   for (auto _ : state)
   {
      osip_message_t* message = nullptr;
      osip_message_init(&message);
      // A parse failure marks the benchmark as failed and stops it; the message is freed before
      // returning.
      if (osip_message_parse(message, text.data(), text.size()) != 0)
      {
         state.SkipWithError("oSIP could not parse the message");
         osip_message_free(message);
         return;
      }
      osip_via_t* via = nullptr;
      osip_message_get_via(message, 0, &via);
      osip_generic_param_t* branch = nullptr;
      osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
      benchmark::DoNotOptimize(branch);
      benchmark::DoNotOptimize(osip_message_get_call_id(message));
      benchmark::DoNotOptimize(osip_message_get_cseq(message));
      // The SDP body is parsed and printed back, with the text discarded. Then force-update makes
      // oSIP rebuild the message text from its parsed parts.
      if (rewrite)
      {
         osip_body_t* body = nullptr;
         osip_message_get_body(message, 0, &body);
         sdp_message_t* sdp = nullptr;
         sdp_message_init(&sdp);
         sdp_message_parse(sdp, body->body);
         char* sdpText = nullptr;
         sdp_message_to_str(sdp, &sdpText);
         osip_free(sdpText);
         sdp_message_free(sdp);
         osip_message_force_update(message);
      }
      char* written = nullptr;
      std::size_t length = 0;
      osip_message_to_str(message, &written, &length);
      benchmark::DoNotOptimize(written);
      // The encoded text is allocated by oSIP and must be released with osip_free.
      osip_free(written);
      osip_message_free(message);
   }
}

// One benchmark per library, message and shape of work, each registered below and run by
// BENCHMARK_MAIN.
void BM_Resip_Invite_Read(benchmark::State& state) { resipWork(state, invite(), false); }
void BM_Osip_Invite_Read(benchmark::State& state) { osipWork(state, invite(), false); }
void BM_Resip_Invite_Rewrite(benchmark::State& state) { resipWork(state, invite(), true); }
void BM_Osip_Invite_Rewrite(benchmark::State& state) { osipWork(state, invite(), true); }
void BM_Resip_Ok_Read(benchmark::State& state) { resipWork(state, ok(), false); }
void BM_Osip_Ok_Read(benchmark::State& state) { osipWork(state, ok(), false); }
void BM_Resip_Ok_Rewrite(benchmark::State& state) { resipWork(state, ok(), true); }
void BM_Osip_Ok_Rewrite(benchmark::State& state) { osipWork(state, ok(), true); }

BENCHMARK(BM_Resip_Invite_Read);
BENCHMARK(BM_Osip_Invite_Read);
BENCHMARK(BM_Resip_Invite_Rewrite);
BENCHMARK(BM_Osip_Invite_Rewrite);
BENCHMARK(BM_Resip_Ok_Read);
BENCHMARK(BM_Osip_Ok_Read);
BENCHMARK(BM_Resip_Ok_Rewrite);
BENCHMARK(BM_Osip_Ok_Rewrite);

}  // namespace

BENCHMARK_MAIN();
