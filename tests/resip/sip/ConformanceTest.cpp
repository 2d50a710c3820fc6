// Hard but legal input is read (and written back) as the grammar allows, and a message that would
// be misread or lose data when passed on is refused by make while its head stays readable for an
// answer.
#include <gtest/gtest.h>

#include "MessageText.h"

namespace
{

using namespace sipmsgtest;
using resip::Data;
using resip::SipMessage;

// Built with an explicit length, because a C string ends at its NUL and would give an empty Data.
const Data kNul("\0", 1);

// A short OPTIONS with the given Request-URI and extra header lines (each ended by CRLF).
Data options(const char* requestUri, const Data& extra = Data())
{
   // Content-Length: 0 is always last and `extra` goes after CSeq, so tests that swap text with
   // replaced() can anchor on "CSeq:" or "Content-Length:".
   return Data("OPTIONS ") + requestUri +
          " SIP/2.0\r\n"
          "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-conf\r\n"
          "From: <sip:a@10.0.0.2>;tag=f1\r\n"
          "To: <sip:b@10.0.0.1>\r\n"
          "Call-ID: conf-1\r\n"
          "CSeq: 1 OPTIONS\r\n" +
          extra + "Content-Length: 0\r\n\r\n";
}

// A legal but hard URI and the parts both parsed copies of it must report.
struct UriCase
{
   const char* name;
   const char* uri;
   const char* scheme;
   const char* user;
   const char* host;  // empty for a scheme other than sip/sips
   // Expected embedded(): the headers after "?", as "Subject=x" in one row; empty otherwise.
   const char* embedded;
};

// gtest prints a parameter through PrintTo; printing only the name keeps failure output short.
void PrintTo(const UriCase& c, std::ostream* out) { *out << c.name; }

class LegalUriTest : public ::testing::TestWithParam<UriCase>
{
};

// The URI is placed both in the Request-URI and in a Contact, so both places it is read in must
// give the same parts.
TEST_P(LegalUriTest, IsReadInTheRequestLineAndInAHeaderAndWrittenBackAsReceived)
{
   const UriCase& c = GetParam();
   const Data text = options(c.uri, Data("Contact: <") + c.uri + ">\r\n");
   const auto message = parse(text);
   ASSERT_TRUE(message) << text;
   const SipMessage& view = *message;
   for (const resip::Uri* uri : {&view.header(resip::h_RequestLine).uri(), &view.header(resip::h_Contacts).front().uri()})
   {
      EXPECT_EQ(Data(c.scheme), uri->scheme());
      EXPECT_EQ(Data(c.user), uri->user());
      EXPECT_EQ(Data(c.host), uri->host());
      EXPECT_EQ(Data(c.embedded), uri->embedded());
   }
   // The non-const header() calls make encoding write these headers from their parsed parts, as
   // the failure message below says; without them the round trip could merely copy the received
   // bytes.
   message->header(resip::h_RequestLine);
   message->header(resip::h_Contacts);
   EXPECT_EQ(text, encoded(*message)) << "the URI changed when written from its parts";
}

INSTANTIATE_TEST_SUITE_P(
   Torture, LegalUriTest,
   ::testing::Values(
      UriCase{"UserUnreserved", "sip:a?b/c&d$e+f~g(h)i!j'k*l=m@example.com", "sip",
              "a?b/c&d$e+f~g(h)i!j'k*l=m", "example.com", ""},
      UriCase{"UserWithSemicolonAndEscapes", "sip:user;par=u%40example.net@example.com", "sip",
              "user;par=u%40example.net", "example.com", ""},
      UriCase{"QuestionMarkUserAndHeaders", "sip:who?@10.0.0.1:5070;lr?Subject=x", "sip", "who?", "10.0.0.1",
              "Subject=x"},
      UriCase{"EscapedUser", "sip:sips%3Auser%40example.com@example.net", "sip", "sips%3Auser%40example.com",
              "example.net", ""},
      UriCase{"DottedScheme", "soap.beep://192.0.2.103:3002", "soap.beep", "//192.0.2.103:3002", "", ""},
      UriCase{"OtherScheme", "isbn:2983792873", "isbn", "2983792873", "", ""}),
   [](const ::testing::TestParamInfo<UriCase>& info) { return info.param.name; });

// The star stands for all contacts; after the mutable access forces the Contact to be rewritten,
// the written text must still parse.
TEST(Conformance, ContactAloneMayBeTheStar)
{
   const auto message = parse(options("sip:a@10.0.0.1", "Contact: *\r\nExpires: 0\r\n"));
   ASSERT_TRUE(message);
   const SipMessage& view = *message;
   EXPECT_TRUE(view.header(resip::h_Contacts).front().isAllContacts());
   message->header(resip::h_Contacts);
   EXPECT_TRUE(parse(encoded(*message)));
}

// Inside quotes a backslash may escape any byte, NUL included; the display name keeps the
// backslash and the NUL as received, and the message is written back unchanged.
TEST(Conformance, EscapedNulInAQuotedStringIsAccepted)
{
   const Data name = Data("null\\") + kNul + "name";
   const Data text = options("sip:b@10.0.0.1", Data("X-Note: \"") + name + "\"\r\nContact: \"" + name +
                                                  "\" <sip:c@10.0.0.3>\r\n");
   const auto message = parse(text);
   ASSERT_TRUE(message);
   EXPECT_EQ(name, static_cast<const SipMessage&>(*message).header(resip::h_Contacts).front().displayName());
   message->header(resip::h_Contacts);
   EXPECT_EQ(text, encoded(*message));
}

// Each text puts a NUL where no quoted pair allows it; makeKeepingInvalid, which still returns the
// refused messages tested below, returns null for these.
TEST(Conformance, NulWhereNoQuotedPairAllowsItIsRefused)
{
   const Data refused[] = {
      options("sip:b@10.0.0.1", Data("X-Note: a") + kNul + "b\r\n"),
      options("sip:b@10.0.0.1", Data("X-Note: \"a") + kNul + "b\"\r\n"),     // in quotes, not escaped
      options("sip:b@10.0.0.1", Data("X-Note: a\\") + kNul + "b\r\n"),       // escaped, not in quotes
      options("sip:b@10.0.0.1", Data("X-Note: \"a\"\r\n ") + kNul + "\r\n"),  // on a fold, after the quotes
      Data("OPTIONS sip:b@10.0.0.1 \"\\") + kNul + "\" SIP/2.0\r\n\r\n",      // the start line has no quotes
   };
   for (const Data& text : refused)
   {
      EXPECT_EQ(nullptr, SipMessage::makeKeepingInvalid(text, true)) << text;
   }
}

// Runs of blanks in the request line are read and written back as single spaces, while the header
// value keeps its double blanks.
TEST(Conformance, ExtraBlanksInTheRequestLineAreReadAndWrittenCanonically)
{
   const Data text = options("sip:b@10.0.0.1", "X-Kept:  as  it  came\r\n");
   // The substring from the first CRLF keeps all of `text` after its start line, so only the start
   // line differs.
   const Data spaced = Data("OPTIONS  sip:b@10.0.0.1   SIP/2.0 ") + text.substr(text.find("\r\n"));
   const auto message = parse(spaced);
   ASSERT_TRUE(message);
   EXPECT_EQ(Data("b"), message->header(resip::h_RequestLine).uri().user());
   EXPECT_EQ(text, encoded(*message));
}

// A plain name stays unquoted; names with a comma, colon, quote or backslash must be written
// quoted, with inner quotes and backslashes escaped, and the written text must still hold two
// Contacts, so a comma cannot split the list.
TEST(Conformance, DisplayNameThatNeedsQuotesIsWrittenQuoted)
{
   const auto message = parse(options("sip:b@10.0.0.1", "Contact: Desk <sip:c@10.0.0.3>, <sip:d@10.0.0.4>\r\n"));
   ASSERT_TRUE(message);
   auto& contacts = message->header(resip::h_Contacts);
   ASSERT_EQ(2u, contacts.size());
   EXPECT_NE(Data::npos, encoded(*message).find("Contact: Desk <sip:c@10.0.0.3>\r\n")) << "a plain name stays plain";

   const struct
   {
      const char* name;
      const char* written;
   } cases[] = {
      {"Smith, Bob", "\"Smith, Bob\""},
      {"Room: 4", "\"Room: 4\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\", "\"back\\\\\""},
   };
   for (const auto& c : cases)
   {
      // Each case overwrites the first Contact's name on the same message, so each encoding shows
      // only the current name.
      contacts.front().displayName() = c.name;
      const Data text = encoded(*message);
      EXPECT_NE(Data::npos, text.find(Data("Contact: ") + c.written + " <sip:c@10.0.0.3>\r\n")) << text;
      const auto again = parse(text);
      ASSERT_TRUE(again) << text;
      EXPECT_EQ(2u, static_cast<const SipMessage&>(*again).header(resip::h_Contacts).size()) << text;
   }
}

// A message make refuses, and the status code its kept copy gives for the answer.
struct InvalidCase
{
   const char* name;
   Data text;
   int responseCode;
};

void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.name; }

class InvalidMessageTest : public ::testing::TestWithParam<InvalidCase>
{
};

// Each would be misread or lose a value when passed on: make refuses it, while its head can
// still be read to answer it.
TEST_P(InvalidMessageTest, IsRefusedByMakeButKeptReadableForAnAnswer)
{
   const InvalidCase& c = GetParam();
   EXPECT_EQ(nullptr, parse(c.text, true)) << c.text;
   // Unlike make, makeKeepingInvalid returns the message, flagged invalid, with a reason and a
   // response code.
   const auto kept = SipMessage::makeKeepingInvalid(c.text, true);
   ASSERT_TRUE(kept) << c.text;
   EXPECT_TRUE(kept->isInvalid());
   EXPECT_FALSE(kept->getReason().empty());
   EXPECT_EQ(c.responseCode, kept->invalidResponseCode());
   // The Call-ID, CSeq and Via checks prove the head needed for an answer was still read.
   const SipMessage& view = *kept;
   EXPECT_EQ(Data("conf-1"), view.header(resip::h_CallId).value());
   EXPECT_EQ(1u, view.header(resip::h_CSeq).sequence());
   EXPECT_FALSE(view.header(resip::h_Vias).empty());
}

// Replaces only the first occurrence of `from`, which must be present in `text`; every call here
// uses text found in kValid.
Data replaced(const Data& text, const char* from, const char* to)
{
   const Data::size_type at = text.find(from);
   return text.substr(0, at) + to + text.substr(at + Data(from).size());
}

// Each refused case changes one spot of this message, so the refusal can only come from that
// change.
const Data kValid = options("sip:b@10.0.0.1");

// "SIP/7.0" expects 505 and all others 400; "TwoFroms" uses the compact "f:" and
// "TwoEqualContentLengths" adds "l: 0", so even a duplicate that agrees is refused.
INSTANTIATE_TEST_SUITE_P(
   Refused, InvalidMessageTest,
   ::testing::Values(
      InvalidCase{"OtherVersion", replaced(kValid, "SIP/2.0\r\n", "SIP/7.0\r\n"), 505},
      InvalidCase{"ContentLengthBeyondTheBody", replaced(kValid, "Content-Length: 0", "Content-Length: 9"), 400},
      InvalidCase{"ContentLengthNotANumber", replaced(kValid, "Content-Length: 0", "Content-Length: 1x"), 400},
      InvalidCase{"TwoCallIds", replaced(kValid, "CSeq:", "Call-ID: conf-2\r\nCSeq:"), 400},
      InvalidCase{"TwoCSeqs", replaced(kValid, "Content-Length:", "CSeq: 2 OPTIONS\r\nContent-Length:"), 400},
      InvalidCase{"TwoFroms", replaced(kValid, "CSeq:", "f: <sip:x@10.0.0.9>;tag=2\r\nCSeq:"), 400},
      InvalidCase{"TwoTos", replaced(kValid, "CSeq:", "To: <sip:y@10.0.0.9>\r\nCSeq:"), 400},
      InvalidCase{"TwoMaxForwards", replaced(kValid, "CSeq:", "Max-Forwards: 70\r\nMax-Forwards: 69\r\nCSeq:"),
                  400},
      InvalidCase{"TwoEqualContentLengths", replaced(kValid, "CSeq:", "l: 0\r\nCSeq:"), 400}),
   [](const ::testing::TestParamInfo<InvalidCase>& info) { return info.param.name; });

// A CSeq method that differs from the request method does not make the parsed message invalid.
TEST(Conformance, CSeqMethodMismatchIsLeftToTheTransportsCheck)
{
   const auto message = parse(replaced(kValid, "CSeq: 1 OPTIONS", "CSeq: 1 INVITE"), true);
   ASSERT_TRUE(message);
   EXPECT_FALSE(message->isInvalid());
}

// Vias written one per line: the head as written must fit the limit reading applies.
Data withCommaJoinedVias(int fillers, int vias)
{
   // Fillers add lines to what is read; all Vias go on one comma-joined line, so `fillers` + 1
   // lines are read for them while `vias` lines are written.
   Data extra;
   for (int i = 0; i < fillers; ++i)
   {
      extra += "X-Filler: 1\r\n";
   }
   extra += "Via: SIP/2.0/UDP 10.0.0.3;branch=z9hG4bK-0";
   for (int i = 1; i < vias; ++i)
   {
      // Via 0 gets branch suffix 0 and each later Via its index, so no two branches are equal.
      extra += ", SIP/2.0/UDP 10.0.0.3;branch=z9hG4bK-" + Data(i);
   }
   return options("sip:b@10.0.0.1", extra + "\r\n");
}

TEST(Conformance, HeaderLimitCountsTheLinesEncodeWrites)
{
   // 100 filler lines plus one Via line are read, but the 200 Vias are written as 200 lines, so
   // the message is refused on reading.
   EXPECT_EQ(nullptr, parse(withCommaJoinedVias(100, 200))) << "100 lines, but 300 once written";

   // Besides the extra Vias the head is written in 7 lines: start line, Via, From, To, Call-ID,
   // CSeq and Content-Length; 256 lines leave room for 249.
   EXPECT_EQ(nullptr, parse(withCommaJoinedVias(0, 250)));
   // These 249 joined Vias and the Via from options() make the 250 below; 7 + 249 = 256 written
   // lines, while 250 would need 257.
   const auto message = parse(withCommaJoinedVias(0, 249));
   ASSERT_TRUE(message);
   EXPECT_EQ(250u, message->header(resip::h_Vias).size());
   // The written form must be accepted on a second read as well.
   EXPECT_TRUE(parse(encoded(*message))) << "read once, but its written form is refused";
}

}  // namespace
