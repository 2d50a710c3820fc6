// Network input that is not a proper message: `make` refuses what it cannot frame, header reads
// throw the library's exception, and nothing crashes, hangs or reads past the bytes it was given.
#include <gtest/gtest.h>

#include <random>

#include "MessageExercise.h"
#include "MessageText.h"

namespace
{

using namespace sipmsgtest;
using resip::Data;
using resip::SipMessage;

// This is a single NUL byte; the explicit length keeps it, where a C string would end before it.
const Data kNul("\0", 1);

// parse must refuse every entry here. They include malformed start lines, out-of-range ports or
// status codes, and a header with no start line. Others hold a folded first header or a header
// missing its colon or name, or NULs in a header or the start line. The rest carry Content-Length
// values that are too short, negative, overflowing, not numeric, or contradicted by a compact l
// header.
const Data kUnframeable[] = {
   "",
   "\r\n\r\n",
   "garbage",
   "INVITE\r\n\r\n",
   "INVITE sip:a@10.0.0.1\r\n\r\n",
   "INVITE sip:a@10.0.0.1 SIP/3.0\r\n\r\n",
   "INVITE nonsense SIP/2.0\r\n\r\n",
   "INVITE sip:a@ SIP/2.0\r\n\r\n",
   "INVITE sip:a@10.0.0.1:99999 SIP/2.0\r\n\r\n",
   "INVITE sip:a@[::1 SIP/2.0\r\n\r\n",
   // A user part is never empty, and no part after it holds an unescaped '@'.
   "OPTIONS sip:@10.9.9.9;b=@ SIP/2.0\r\n\r\n",
   "OPTIONS sip:@10.9.9.9 SIP/2.0\r\n\r\n",
   "OPTIONS sip:a@10.9.9.9;b=@ SIP/2.0\r\n\r\n",
   "OPTIONS sip:a@10.9.9.9?h=@ SIP/2.0\r\n\r\n",
   "OPTIONS sip::pw@10.9.9.9 SIP/2.0\r\n\r\n",
   "SIP/2.0 99 Low\r\n\r\n",
   "SIP/2.0 1000 Big\r\n\r\n",
   "SIP/2.0 abc OK\r\n\r\n",
   "SIP/2.0 20\r\n\r\n",
   "Via: SIP/2.0/UDP 10.0.0.1\r\n\r\n",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\n folded first\r\n\r\n",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nno colon here\r\n\r\n",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\n: empty name\r\n\r\n",
   Data("OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP h") + kNul + "x\r\n\r\n",
   Data("OPTIONS sip:a@10.0.0.1") + kNul + " SIP/2.0\r\n\r\n",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nContent-Length: 10\r\n\r\nshort",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nContent-Length: -1\r\n\r\n",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nContent-Length: 4294967296\r\n\r\n",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nContent-Length: 99999999999999999999999\r\n\r\n",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nContent-Length: 1x\r\n\r\nab",
   "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nContent-Length: 1\r\nl: 2\r\n\r\nab",
};

TEST(BadInput, MakeRefusesWhatItCannotFrame)
{
   for (const Data& text : kUnframeable)
   {
      // Printing the text on failure shows which entry was accepted.
      EXPECT_EQ(nullptr, parse(text)) << text;
   }
}

TEST(BadInput, TooManyHeaderLinesAreRefused)
{
   Data text = "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\n";
   // Each of the 300 filler lines is well formed, so the refusal comes from the number of header
   // lines alone.
   for (int i = 0; i < 300; ++i)
   {
      text += "X-Filler: 1\r\n";
   }
   EXPECT_EQ(nullptr, parse(text + "\r\n"));
}

// Pairs a header line with a reader that forces that header to be parsed; parse accepts these
// messages, and only reading the header throws.
struct HeaderCase
{
   const char* line;
   void (*read)(const SipMessage&);
};

// Every line here frames fine as part of a message, but reading its header must throw
// ParseException. The faults include bad numbers and missing parts, unterminated brackets or
// quotes, and bad ports. Others put control characters, blanks, brackets or quotes inside URIs,
// leave a parameter value empty, use a stray "*" value, place an "@" after the user part, or give
// a bad Warning code or text.
const HeaderCase kMalformedHeaders[] = {
   {"Max-Forwards: -1", [](const SipMessage& m) { m.header(resip::h_MaxForwards); }},
   {"Max-Forwards: 4294967296", [](const SipMessage& m) { m.header(resip::h_MaxForwards); }},
   {"Max-Forwards: seventy", [](const SipMessage& m) { m.header(resip::h_MaxForwards); }},
   {"Max-Forwards:", [](const SipMessage& m) { m.header(resip::h_MaxForwards); }},
   {"CSeq: 99999999999 INVITE", [](const SipMessage& m) { m.header(resip::h_CSeq); }},
   {"CSeq: -1 INVITE", [](const SipMessage& m) { m.header(resip::h_CSeq); }},
   {"CSeq: 1", [](const SipMessage& m) { m.header(resip::h_CSeq); }},
   {"CSeq: 1 IN<VITE", [](const SipMessage& m) { m.header(resip::h_CSeq); }},
   {"Call-ID:", [](const SipMessage& m) { m.header(resip::h_CallId); }},
   {"Via: garbage", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"Via: SIP/2.0/UDP", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"Via: SIP/2.0/UDP 10.0.0.1:99999", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"Via: SIP/2.0/UDP [::1", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"Via: SIP/2.0/UDP 10.0.0.1;rport=x", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"Via: SIP/2.0/UDP 10.0.0.1;=x", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"From: <sip:a@10.0.0.1", [](const SipMessage& m) { m.header(resip::h_From); }},
   {"From: \"unterminated <sip:a@10.0.0.1>", [](const SipMessage& m) { m.header(resip::h_From); }},
   {"From: \"name\" sip:a@10.0.0.1", [](const SipMessage& m) { m.header(resip::h_From); }},
   {"To: sip:", [](const SipMessage& m) { m.header(resip::h_To); }},
   {"Contact: <>", [](const SipMessage& m) { m.header(resip::h_Contacts); }},
   {"Route: <sip:10.0.0.1;lr>, <nonsense>", [](const SipMessage& m) { m.header(resip::h_Routes); }},
   {"Refer-To: <sip:a@b c>", [](const SipMessage& m) { m.header(resip::h_ReferTo); }},
   {"Contact: <sip:a\x01b@10.0.0.1>", [](const SipMessage& m) { m.header(resip::h_Contacts); }},
   {"Route: x-opaque:a\x7f", [](const SipMessage& m) { m.header(resip::h_Routes); }},
   // No URI holds a blank, an angle bracket or a double quote unescaped (RFC 3261 §25.1): written
   // back, the first would split a Request-URI made of it, the others would end or open brackets.
   {"Route: a:b c", [](const SipMessage& m) { m.header(resip::h_Routes); }},
   {"From: x:y>;tag=pa", [](const SipMessage& m) { m.header(resip::h_From); }},
   {"To: <x:\"y\">", [](const SipMessage& m) { m.header(resip::h_To); }},
   {"Contact: <sip:a b@10.0.0.1>", [](const SipMessage& m) { m.header(resip::h_Contacts); }},
   // Nor does an unquoted parameter value: a folded line would end inside a From's tag.
   {"From: <sip:a@10.0.0.1>;tag=a1\r\n To: <sip:b@10.0.0.1>", [](const SipMessage& m) { m.header(resip::h_From); }},
   {"Via: SIP/2.0/UDP 10.0.0.1;received=10.0.0.2 SIP/2.0", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"To: <sip:a@10.0.0.1>;tag=x<y", [](const SipMessage& m) { m.header(resip::h_To); }},
   // Nor is a value after '=' ever empty: written back among other parameters, few parsers read it.
   {"Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKa;rport;tag=", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"Via: SIP/2.0/UDP 10.0.0.1;branch=", [](const SipMessage& m) { m.header(resip::h_Vias); }},
   {"From: <sip:a@10.0.0.1>;tag=", [](const SipMessage& m) { m.header(resip::h_From); }},
   {"Contact: <sip:a@10.0.0.1;transport=>", [](const SipMessage& m) { m.header(resip::h_Contacts); }},
   {"Route: *", [](const SipMessage& m) { m.header(resip::h_Routes); }},
   {"Route: <sip:10.0.0.1;lr>, *", [](const SipMessage& m) { m.header(resip::h_Routes); }},
   {"Record-Route: *", [](const SipMessage& m) { m.header(resip::h_RecordRoutes); }},
   {"From: *", [](const SipMessage& m) { m.header(resip::h_From); }},
   {"To: *", [](const SipMessage& m) { m.header(resip::h_To); }},
   {"Refer-To: *", [](const SipMessage& m) { m.header(resip::h_ReferTo); }},
   {"Contact: <sip:@10.0.0.1;b=@>", [](const SipMessage& m) { m.header(resip::h_Contacts); }},
   {"To: <sip:a@10.0.0.1?h=@>", [](const SipMessage& m) { m.header(resip::h_To); }},
   {"Warning: 39 host \"text\"", [](const SipMessage& m) { m.header(resip::h_Warnings); }},
   {"Warning: 399 host text", [](const SipMessage& m) { m.header(resip::h_Warnings); }},
   {"Content-Type: sdp", [](const SipMessage& m) { m.getContents(); }},
};

TEST(BadInput, MalformedHeadersThrowParseExceptionWhenRead)
{
   for (const HeaderCase& c : kMalformedHeaders)
   {
      // Content-Length 1 with exactly one body byte frames cleanly, so only the header under test
      // is malformed.
      const Data text = Data("INVITE sip:a@10.0.0.1 SIP/2.0\r\n") + c.line + "\r\nContent-Length: 1\r\n\r\nx";
      const auto message = parse(text);
      ASSERT_TRUE(message) << c.line;
      EXPECT_THROW(c.read(*message), resip::ParseException) << c.line;
      // A header that failed to read is still written back as received.
      EXPECT_EQ(text, encoded(*message)) << c.line;
      // brief() must still produce a summary after the failed read.
      EXPECT_FALSE(message->brief().empty());
   }
}

TEST(BadInput, ARouteUriWithAQuotedNulNeverBecomesTheRequestUri)
{
   // The reader lets a NUL through as a quoted pair; strict routing would make it the Request-URI.
   const auto message = parse(Data("OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nRoute: x-opaque:\"a\\") + kNul +
                              "b\"\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n\r\n");
   ASSERT_TRUE(message);
   EXPECT_THROW(resip::Helper::processStrictRoute(*message), resip::ParseException);
   // After the refused strict routing, the message still encodes into text that parses again.
   EXPECT_TRUE(parse(encoded(*message)));
}

TEST(BadInput, HugeHeaderIsHandledWithoutTrouble)
{
   // A 200000-byte Call-ID is framed and read back intact.
   const Data longValue(std::string(200000, 'a'));
   const auto message = parse(Data("OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nCall-ID: ") + longValue + "\r\n\r\n");
   ASSERT_TRUE(message);
   EXPECT_EQ(longValue, message->header(resip::h_CallId).value());

   Data manyParameters = "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP h";
   // A Via with 5000 parameters is accepted at framing, but reading it must throw.
   for (int i = 0; i < 5000; ++i)
   {
      manyParameters += ";p";
   }
   const auto crowded = parse(manyParameters + "\r\n\r\n");
   ASSERT_TRUE(crowded);
   // Read through the const accessor, the same way the readers in kMalformedHeaders read.
   EXPECT_THROW(static_cast<const SipMessage&>(*crowded).header(resip::h_Vias), resip::ParseException);
}

// Applies 1 to 4 random edits at random offsets, stopping early once the text is empty. An edit
// overwrites a byte, inserts a delimiter or NUL, erases up to 15 bytes, truncates, duplicates up
// to 63 bytes in place, or sets a digit.
Data mutate(const Data& seed, std::mt19937& random)
{
   std::string bytes = seed.str();
   const int edits = 1 + static_cast<int>(random() % 4);
   for (int i = 0; i < edits && !bytes.empty(); ++i)
   {
      const std::size_t at = random() % bytes.size();
      switch (random() % 6)
      {
         case 0: bytes[at] = static_cast<char>(random() % 256); break;
         // The literal holds 13 characters with the explicit NUL at index 12, so random() % 13 can
         // pick that NUL but never the literal's terminator.
         case 1: bytes.insert(at, 1, "\r\n:;,<>\"@ =/\0"[random() % 13]); break;
         // erase clamps its count to the bytes remaining, so a count past the end just removes the
         // tail.
         case 2: bytes.erase(at, random() % 16); break;
         case 3: bytes.resize(at); break;
         case 4: bytes.insert(at, bytes.substr(at, random() % 64)); break;
         default: bytes[at] = static_cast<char>('0' + random() % 10); break;
      }
   }
   return Data(bytes);
}

TEST(BadInput, MutatedMessagesNeverCrashAndWhatIsReadIsWrittenReadably)
{
   const Data seeds[] = {
      withBody(kInviteHead, kPhoneSdp), withBody(kReInviteHead, kPbxSdp), withBody(kRingingHead),
      withBody(kOkHead, kPbxSdp),       withBody(kAckHead),               withBody(kByeHead),
      withBody(kCancelHead),            withBody(kReferHead),             withBody(kOptionsCompactHead),
      withBody(kOldStyleInviteHead),
   };
   // A fixed seed makes the 4000 mutations the same on every run, so a failure reproduces.
   std::mt19937 random(20261212);
   int parsedCount = 0;
   for (int round = 0; round < 4000; ++round)
   {
      // The seed messages are used in turn: the round number modulo the ten seeds.
      const Data text = mutate(seeds[round % (sizeof(seeds) / sizeof(seeds[0]))], random);
      const auto message = parse(text, round % 2 == 0);
      if (!message)
      {
         continue;
      }
      ++parsedCount;
      sipmsgtest::exercise(*message);
      // Whatever was read or failed to read during exercise, the message is written back and must
      // parse again.
      const Data written = encoded(*message);
      const auto again = parse(written);
      // Printing both texts lets a failing mutation be reproduced by hand.
      ASSERT_TRUE(again) << "input:\n" << text << "\nwritten:\n" << written;
   }
   // This guards against mutations so harsh that almost nothing parses, which would leave the
   // round-trip check with nothing to test.
   EXPECT_GT(parsedCount, 1000) << "mutations should leave many messages readable";
}

}  // namespace
