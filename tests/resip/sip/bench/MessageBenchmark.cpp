// This library against GNU oSIP on the same bytes and the same work, in one binary: the five
// messages of one call (INVITE with SDP, 100, 200 with SDP, ACK, BYE), each pass over all five, and
// each message alone.
//   read-all: parse, then read every header oSIP parses (start line, each Via's host, port and
//             branch, From, To, Call-ID, CSeq, each Contact, Content-Type, Content-Length,
//             Max-Forwards) and the SDP body (connection address, first medium's port);
//   rewrite:  parse, add a received parameter to the top Via, write the message out.
// The two sides alternate within each round (and swap who goes first), so load on the machine hits
// both alike; the medians of the rounds are reported with their ratio (this library / oSIP).
// Not a test: run it by hand on a quiet machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C"
{
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>
}

#include "../MessageText.h"
#include "resip/sip/SdpContents.h"

namespace
{

using resip::Data;
using resip::SipMessage;
using Clock = std::chrono::steady_clock;

const int kRounds = 21;
const int kPassesPerRound = 4000;
const char kReceived[] = "192.0.2.1";

const char kTryingHead[] =
   "SIP/2.0 100 Trying\r\n"
   "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK776asdhds;rport=5062;received=192.168.1.20\r\n"
   "From: \"Desk 100\" <sip:100@192.168.1.20:5062>;tag=1928301774\r\n"
   "To: <sip:200@10.0.0.5>\r\n"
   "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
   "CSeq: 314159 INVITE\r\n";

// The call's messages in the order they go, and the names the figures give them.
const char* const kMessageNames[] = {"INVITE", "100", "200", "ACK", "BYE"};

const std::vector<Data>& callMessages()
{
   static const std::vector<Data> messages = {
      sipmsgtest::withBody(sipmsgtest::kInviteHead, sipmsgtest::kPhoneSdp),
      sipmsgtest::withBody(kTryingHead),
      sipmsgtest::withBody(sipmsgtest::kOkHead, sipmsgtest::kPbxSdp),
      sipmsgtest::withBody(sipmsgtest::kAckHead),
      sipmsgtest::withBody(sipmsgtest::kByeHead),
   };
   return messages;
}

// What each side read goes here, so no read can be optimised away.
volatile std::uint64_t gSink = 0;

std::uint64_t readNameAddr(const resip::NameAddr& value)
{
   return value.displayName().size() + value.uri().user().size() + value.uri().host().size() +
          (value.exists(resip::p_tag) ? value.param(resip::p_tag).size() : 0);
}

std::uint64_t resipReadAll(const Data& text)
{
   const std::unique_ptr<const SipMessage> message(SipMessage::make(text));
   std::uint64_t sink = 0;
   if (message->isRequest())
   {
      const resip::RequestLine& line = message->header(resip::h_RequestLine);
      sink += line.methodName().size() + line.uri().user().size() + line.uri().host().size();
   }
   else
   {
      sink += message->header(resip::h_StatusLine).statusCode();
   }
   for (const resip::Via& via : message->header(resip::h_Vias))
   {
      sink += via.sentHost().size() + via.sentPort() + via.param(resip::p_branch).getTransactionId().size();
   }
   sink += readNameAddr(message->header(resip::h_From)) + readNameAddr(message->header(resip::h_To));
   sink += message->header(resip::h_CallId).value().size();
   sink += message->header(resip::h_CSeq).sequence() + message->header(resip::h_CSeq).methodName().size();
   for (const resip::NameAddr& contact : message->header(resip::h_Contacts))
   {
      sink += contact.uri().host().size();
   }
   if (message->exists(resip::h_ContentType))
   {
      sink += message->header(resip::h_ContentType).subType().size();
   }
   if (message->exists(resip::h_MaxForwards))
   {
      sink += message->header(resip::h_MaxForwards).value();
   }
   sink += message->getBodyData().size();  // the Content-Length
   if (const auto* sdp = dynamic_cast<const resip::SdpContents*>(message->getContents()))
   {
      sink += sdp->session().connection().getAddress().size() + sdp->session().media().front().port();
   }
   return sink;
}

std::uint64_t resipRewrite(const Data& text)
{
   const std::unique_ptr<SipMessage> message(SipMessage::make(text));
   message->header(resip::h_Vias).front().param(resip::p_received) = kReceived;
   Data written;
   {
      resip::DataStream stream(written);
      stream << *message;
   }
   return written.size();
}

std::uint64_t length(const char* text) { return text ? std::strlen(text) : 0; }
std::uint64_t number(const char* text) { return text ? std::strtoul(text, nullptr, 10) : 0; }

std::uint64_t readFrom(osip_from_t* value)
{
   osip_generic_param_t* tag = nullptr;
   osip_from_get_tag(value, &tag);
   return length(value->displayname) + length(value->url->username) + length(value->url->host) +
          (tag ? length(tag->gvalue) : 0);
}

osip_message_t* osipParse(const Data& text)
{
   osip_message_t* message = nullptr;
   osip_message_init(&message);
   if (osip_message_parse(message, text.data(), text.size()) != 0)
   {
      std::fprintf(stderr, "oSIP could not parse:\n%s\n", text.c_str());
      std::exit(1);
   }
   return message;
}

std::uint64_t osipReadAll(const Data& text)
{
   osip_message_t* message = osipParse(text);
   std::uint64_t sink = 0;
   if (MSG_IS_REQUEST(message))
   {
      sink += length(message->sip_method) + length(message->req_uri->username) + length(message->req_uri->host);
   }
   else
   {
      sink += message->status_code;
   }
   osip_via_t* via = nullptr;
   for (int i = 0; osip_message_get_via(message, i, &via) >= 0; ++i)
   {
      osip_generic_param_t* branch = nullptr;
      osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
      sink += length(via->host) + number(via->port) + (branch ? length(branch->gvalue) : 0);
   }
   sink += readFrom(osip_message_get_from(message)) + readFrom(osip_message_get_to(message));
   sink += length(osip_message_get_call_id(message)->number) + length(osip_message_get_call_id(message)->host);
   sink += number(osip_message_get_cseq(message)->number) + length(osip_message_get_cseq(message)->method);
   osip_contact_t* contact = nullptr;
   for (int i = 0; osip_message_get_contact(message, i, &contact) >= 0; ++i)
   {
      sink += length(contact->url->host);
   }
   if (osip_content_type_t* type = osip_message_get_content_type(message))
   {
      sink += length(type->subtype);
   }
   osip_header_t* maxForwards = nullptr;
   if (osip_message_get_max_forwards(message, 0, &maxForwards) >= 0)
   {
      sink += number(maxForwards->hvalue);
   }
   if (osip_content_length_t* contentLength = osip_message_get_content_length(message))
   {
      sink += number(contentLength->value);
   }
   osip_body_t* body = nullptr;
   if (osip_message_get_body(message, 0, &body) >= 0)
   {
      sdp_message_t* sdp = nullptr;
      sdp_message_init(&sdp);
      if (sdp_message_parse(sdp, body->body) == 0)
      {
         sink += length(sdp_message_c_addr_get(sdp, -1, 0)) + number(sdp_message_m_port_get(sdp, 0));
      }
      sdp_message_free(sdp);
   }
   osip_message_free(message);
   return sink;
}

std::uint64_t osipRewrite(const Data& text)
{
   osip_message_t* message = osipParse(text);
   osip_via_t* via = nullptr;
   osip_message_get_via(message, 0, &via);
   osip_via_set_received(via, osip_strdup(kReceived));
   osip_message_force_update(message);
   char* written = nullptr;
   std::size_t size = 0;
   osip_message_to_str(message, &written, &size);
   osip_free(written);
   osip_message_free(message);
   return size;
}

typedef std::uint64_t (*Work)(const Data&);

// Which messages a pass goes over: all of the call, or one of them alone.
struct MessageSet
{
   const char* name;
   std::vector<Data> messages;
};

std::vector<MessageSet> messageSets()
{
   std::vector<MessageSet> sets{{"call", callMessages()}};
   for (std::size_t index = 0; index < callMessages().size(); ++index)
   {
      sets.push_back({kMessageNames[index], {callMessages()[index]}});
   }
   return sets;
}

// Nanoseconds per message over one round of passes through the set's messages.
double timeRound(Work work, const std::vector<Data>& messages)
{
   std::uint64_t sink = 0;
   const auto start = Clock::now();
   for (int pass = 0; pass < kPassesPerRound; ++pass)
   {
      for (const Data& text : messages)
      {
         sink += work(text);
      }
   }
   const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
   gSink = gSink + sink;
   return elapsed / (double(kPassesPerRound) * double(messages.size()));
}

double median(std::vector<double> values)
{
   std::sort(values.begin(), values.end());
   return values[values.size() / 2];
}

// One line per message set: the whole call first, then each message alone. Every round goes over
// all sets, so a burst of load on the machine falls on one round of each rather than on one set.
void compare(const char* name, Work resipWork, Work osipWork)
{
   const std::vector<MessageSet> sets = messageSets();
   std::vector<std::vector<double>> resipTimes(sets.size());
   std::vector<std::vector<double>> osipTimes(sets.size());
   timeRound(resipWork, sets[0].messages);  // warm-up: caches, allocator pools
   timeRound(osipWork, sets[0].messages);
   for (int round = 0; round < kRounds; ++round)
   {
      for (std::size_t set = 0; set < sets.size(); ++set)
      {
         if (round % 2 == 0)
         {
            resipTimes[set].push_back(timeRound(resipWork, sets[set].messages));
            osipTimes[set].push_back(timeRound(osipWork, sets[set].messages));
         }
         else
         {
            osipTimes[set].push_back(timeRound(osipWork, sets[set].messages));
            resipTimes[set].push_back(timeRound(resipWork, sets[set].messages));
         }
      }
   }
   for (std::size_t set = 0; set < sets.size(); ++set)
   {
      const double resipMedian = median(resipTimes[set]);
      const double osipMedian = median(osipTimes[set]);
      std::printf("%-9s %-7s resip %6.0f ns/message   oSIP %6.0f ns/message   ratio %.2f\n", name, sets[set].name,
                  resipMedian, osipMedian, resipMedian / osipMedian);
   }
}

}  // namespace

// `sipmsg_benchmark` compares; `sipmsg_benchmark resip|osip read-all|rewrite [rounds [message]]` runs
// one side's work alone, for a profiler, over the call or one message of it (INVITE, 100, ...).
int main(int argc, char** argv)
{
   parser_init();
   if (argc >= 3 && argc <= 5)
   {
      const int rounds = argc >= 4 ? std::max(1, std::atoi(argv[3])) : kRounds;
      const char* const only = argc == 5 ? argv[4] : "call";
      const bool resip = std::strcmp(argv[1], "resip") == 0;
      const bool readAll = std::strcmp(argv[2], "read-all") == 0;
      const Work work = resip ? (readAll ? resipReadAll : resipRewrite) : (readAll ? osipReadAll : osipRewrite);
      for (const MessageSet& set : messageSets())
      {
         if (std::strcmp(set.name, only) != 0)
         {
            continue;
         }
         std::vector<double> times;
         for (int round = 0; round < rounds; ++round)
         {
            times.push_back(timeRound(work, set.messages));
         }
         std::printf("%s %s %s: %.0f ns/message\n", argv[1], argv[2], set.name, median(times));
         return 0;
      }
      std::fprintf(stderr, "no message set %s\n", only);
      return 2;
   }
   std::printf("median of %d rounds of %d passes; call: the %zu messages in turn\n", kRounds, kPassesPerRound,
               callMessages().size());
   compare("read-all", resipReadAll, osipReadAll);
   compare("rewrite", resipRewrite, osipRewrite);
   return 0;
}
