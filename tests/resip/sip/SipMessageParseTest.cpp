// What the bridge reads from messages of phones and PBXs, and that an untouched message goes back
// on the wire byte for byte.
#include <gtest/gtest.h>

#include "MessageText.h"
#include "resip/sip/SdpContents.h"

namespace
{

using namespace sipmsgtest;
using resip::Data;
using resip::SipMessage;

// The values expected from one message in kCases. A response's method is taken from its CSeq.
struct MessageCase
{
   const char* name;
   Data text;
   bool isRequest;
   resip::MethodTypes method;  // request line method, or CSeq method of a response
   int statusCode;             // 0 for a request
   const char* transactionId;  // empty: computed from the RFC 2543 fields (checked elsewhere)
   const char* callId;
   unsigned int cseq;
   const char* fromTag;
   const char* toTag;  // empty: no To tag
   // The number of Via header values, counting each entry of a comma list or of a repeated line.
   std::size_t vias;
   // Whether getContents yields SdpContents. It is false for a missing body or a body of another
   // type.
   bool sdpBody;
};

// Covers one message of each kind handled. The compact OPTIONS has two Via values. The RFC 2543
// INVITE leaves the transaction id empty, so its computed id is not compared here.
const MessageCase kCases[] = {
   {"invite", withBody(kInviteHead, kPhoneSdp), true, resip::INVITE, 0, "776asdhds",
    "a84b4c76e66710@192.168.1.20", 314159, "1928301774", "", 1, true},
   {"reinvite", withBody(kReInviteHead, kPbxSdp), true, resip::INVITE, 0, "5e1c27b8a93d4f01",
    "a84b4c76e66710@192.168.1.20", 102, "as58f4201b", "1928301774", 1, true},
   {"ringing", withBody(kRingingHead), false, resip::INVITE, 180, "776asdhds", "a84b4c76e66710@192.168.1.20",
    314159, "1928301774", "as58f4201b", 1, false},
   {"ok", withBody(kOkHead, kPbxSdp), false, resip::INVITE, 200, "776asdhds", "a84b4c76e66710@192.168.1.20",
    314159, "1928301774", "as58f4201b", 1, true},
   {"ack", withBody(kAckHead), true, resip::ACK, 0, "nashds7", "a84b4c76e66710@192.168.1.20", 314159,
    "1928301774", "as58f4201b", 1, false},
   {"bye", withBody(kByeHead), true, resip::BYE, 0, "bye0001", "a84b4c76e66710@192.168.1.20", 314160,
    "1928301774", "as58f4201b", 1, false},
   {"cancel", withBody(kCancelHead), true, resip::CANCEL, 0, "776asdhds", "a84b4c76e66710@192.168.1.20", 314159,
    "1928301774", "", 1, false},
   {"refer", withBody(kReferHead), true, resip::REFER, 0, "refer77", "a84b4c76e66710@192.168.1.20", 314161,
    "1928301774", "as58f4201b", 1, false},
   {"options compact", withBody(kOptionsCompactHead), true, resip::OPTIONS, 0, "opt1", "opt-4711@10.0.0.5", 1,
    "77aa", "", 2, false},
   {"rfc2543 invite", withBody(kOldStyleInviteHead), true, resip::INVITE, 0, "", "4711@192.168.1.30", 1, "9f8e",
    "", 1, false},
};

// gtest finds this through argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const MessageCase& c, std::ostream* stream) { *stream << c.name; }

class MessageTable : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(MessageTable, ReadsWhatTheBridgeReads)
{
   const MessageCase& c = GetParam();
   // Parsed as external, so the isExternal check at the end of this test must hold.
   const auto parsed = parse(c.text, true);
   ASSERT_TRUE(parsed) << c.text;
   const SipMessage& message = *parsed;

   EXPECT_EQ(c.isRequest, message.isRequest());
   EXPECT_EQ(!c.isRequest, message.isResponse());
   EXPECT_EQ(c.method, message.method());
   if (!c.isRequest)
   {
      EXPECT_EQ(c.statusCode, message.header(resip::h_StatusLine).statusCode());
   }
   // An empty expected id skips the check; testing the first character is enough to see this.
   if (*c.transactionId)
   {
      EXPECT_EQ(Data(c.transactionId), message.getTransactionId());
   }
   EXPECT_EQ(Data(c.callId), message.header(resip::h_CallId).value());
   EXPECT_EQ(c.cseq, message.header(resip::h_CSeq).sequence());
   EXPECT_EQ(Data(c.fromTag), message.header(resip::h_From).param(resip::p_tag));
   // The tag's presence is compared first, because reading an absent tag would throw.
   EXPECT_EQ(*c.toTag != 0, message.header(resip::h_To).exists(resip::p_tag));
   if (*c.toTag)
   {
      EXPECT_EQ(Data(c.toTag), message.header(resip::h_To).param(resip::p_tag));
   }
   EXPECT_EQ(c.vias, message.header(resip::h_Vias).size());
   EXPECT_EQ(c.sdpBody, dynamic_cast<resip::SdpContents*>(message.getContents()) != nullptr);
   EXPECT_TRUE(message.isExternal());
}

// Const reads of the Vias and the body must not mark anything as changed. The encoded text must
// equal the input exactly.
TEST_P(MessageTable, UntouchedMessageIsWrittenByteForByte)
{
   const MessageCase& c = GetParam();
   const auto message = parse(c.text);
   ASSERT_TRUE(message);
   // Reading through a const view must not change what goes on the wire.
   const SipMessage& view = *message;
   (void)view.header(resip::h_Vias);
   (void)view.getContents();
   EXPECT_EQ(c.text, encoded(*message));
}

// The clone must keep both the external flag and the exact encoded text.
TEST_P(MessageTable, CloneKeepsTextAndExternalFlag)
{
   const MessageCase& c = GetParam();
   const auto message = parse(c.text, true);
   ASSERT_TRUE(message);
   const std::unique_ptr<SipMessage> copy(message->clone());
   EXPECT_TRUE(copy->isExternal());
   EXPECT_EQ(encoded(*message), encoded(*copy));
}

TEST_P(MessageTable, ReparsesAfterEveryHeaderIsRewritten)
{
   const MessageCase& c = GetParam();
   const auto message = parse(c.text);
   ASSERT_TRUE(message);
   // A mutable access makes each header be written from its parsed form.
   message->header(resip::h_Vias);
   message->header(resip::h_From);
   message->header(resip::h_To);
   message->header(resip::h_CSeq);
   message->header(resip::h_CallId);
   message->header(resip::h_Contacts);
   message->header(resip::h_Routes);
   message->header(resip::h_RecordRoutes);
   const Data first = encoded(*message);
   const auto again = parse(first);
   ASSERT_TRUE(again) << first;
   // If the first rewrite encodes the same after a reparse, the regenerated form is stable and
   // loses nothing that later parses depend on.
   EXPECT_EQ(first, encoded(*again));
   EXPECT_EQ(message->getTransactionId(), again->getTransactionId());
   EXPECT_EQ(message->header(resip::h_From).param(resip::p_tag), again->header(resip::h_From).param(resip::p_tag));
}

// The name generator turns each case name into a valid gtest name. Every non-alphanumeric byte
// becomes '_', so "options compact" becomes "options_compact".
INSTANTIATE_TEST_SUITE_P(PhonesAndPbx, MessageTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MessageCase>& info) {
                            std::string name = info.param.name;
                            for (char& byte : name)
                            {
                               // The unsigned char cast keeps isalnum defined for bytes above 127.
                               byte = std::isalnum(static_cast<unsigned char>(byte)) ? byte : '_';
                            }
                            return name;
                         });

TEST(SipMessageParse, CompactAndFoldedHeadersAreUnderstood)
{
   const auto message = parse(withBody(kOptionsCompactHead));
   ASSERT_TRUE(message);
   const SipMessage& options = *message;
   const auto& vias = options.header(resip::h_Vias);
   ASSERT_EQ(2u, vias.size());
   EXPECT_EQ(Data("10.0.0.5"), vias.front().sentHost());
   EXPECT_EQ(5080, vias.front().sentPort());
   EXPECT_EQ(Data("10.0.0.9"), vias.back().sentHost());
   // A Via without a port reads as 0, not as a default port.
   EXPECT_EQ(0, vias.back().sentPort());
   EXPECT_EQ(Data("pbx"), options.header(resip::h_Contacts).front().uri().user());
   EXPECT_EQ(70u, options.header(resip::h_MaxForwards).value());
}

TEST(SipMessageParse, UrisKeepTheirParts)
{
   const auto message = parse(withBody(kByeHead));
   ASSERT_TRUE(message);
   const resip::Uri& target = message->header(resip::h_RequestLine).uri();
   EXPECT_EQ(Data("sip"), target.scheme());
   EXPECT_EQ(Data("TarvokSBC"), target.user());
   EXPECT_EQ(Data("192.168.1.2"), target.host());
   EXPECT_EQ(5060, target.port());
   EXPECT_EQ(Data("proxy"), target.param(resip::p_user));
   EXPECT_EQ(Data("sbc.8a3b2c1d"), target.param(resip::ExtensionParameter("tnlid")));
   EXPECT_FALSE(target.exists(resip::p_lr));

   const auto refer = parse(withBody(kReferHead));
   ASSERT_TRUE(refer);
   const resip::Uri& referTo = refer->header(resip::h_ReferTo).uri();
   EXPECT_EQ(Data("300"), referTo.user());
   // embedded() returns the header part after '?' still percent-encoded.
   EXPECT_EQ(Data("Replaces=abc%40host%3Bto-tag%3D1"), referTo.embedded());
}

TEST(SipMessageParse, ReceivedAndRportAreRead)
{
   const auto message = parse(withBody(kRingingHead));
   ASSERT_TRUE(message);
   const resip::Via& via = static_cast<const SipMessage&>(*message).header(resip::h_Vias).front();
   EXPECT_EQ(Data("192.168.1.20"), via.param(resip::p_received));
   // A received rport=5062 has a value. The INVITE's bare ";rport" below exists, but hasValue is
   // false.
   EXPECT_TRUE(via.param(resip::p_rport).hasValue());
   EXPECT_EQ(5062, via.param(resip::p_rport).port());
   const auto invite = parse(withBody(kInviteHead, kPhoneSdp));
   ASSERT_TRUE(invite);
   const resip::Via& asking = static_cast<const SipMessage&>(*invite).header(resip::h_Vias).front();
   EXPECT_TRUE(asking.exists(resip::p_rport));
   EXPECT_FALSE(asking.param(resip::p_rport).hasValue());
}

TEST(SipMessageParse, BodyIsCutAtContentLengthAndWithoutOneTakesTheRest)
{
   const Data head = "MESSAGE sip:a@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK1\r\n"
                     "CSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n";
   // With Content-Length 5, only "hello" is body; the rest of the bytes are dropped.
   const auto cut = parse(head + "Content-Length: 5\r\n\r\nhello world");
   ASSERT_TRUE(cut);
   EXPECT_EQ(Data("hello"), cut->getBodyData());
   // With no Content-Length, the body is everything after the blank line, and the encoded message
   // gets "Content-Length: 11".
   const auto whole = parse(head + "\r\nhello world");
   ASSERT_TRUE(whole);
   EXPECT_EQ(Data("hello world"), whole->getBodyData());
   ASSERT_NE(nullptr, whole->getContents());
   EXPECT_EQ(Data("text"), whole->getContents()->getType().type());
   EXPECT_NE(Data::npos, encoded(*whole).find("Content-Length: 11\r\n\r\nhello world"));
}

// Values are read in place from the message's bytes: what follows a value's line (here a header
// that holds the byte the value lacks) never becomes part of it.
struct OwnLineCase
{
   const char* lines;
   // Reads one value from the parsed message, throwing ParseException if that value is malformed.
   Data (*read)(const SipMessage&);
   const char* expected;  // null: the value is malformed
};

// In each entry, the value's own line is broken or incomplete, and the X-Next line would repair
// it. A CSeq of "7" lacks its method, and an unclosed '<' or quote is closed only on the next
// line. Call-ID and Max-Forwards stand alone; the Via's received parameter, shown only on the next
// line, must not appear.
const OwnLineCase kOwnLineCases[] = {
   {"From: <sip:a@10.0.0.1\r\nX-Next: >", [](const SipMessage& m) { return m.header(resip::h_From).uri().host(); },
    nullptr},
   {"To: \"Bob <sip:b@10.0.0.2>\r\nX-Next: \" <sip:c@10.0.0.3>",
    [](const SipMessage& m) { return m.header(resip::h_To).uri().host(); }, nullptr},
   {"CSeq: 7\r\nX-Next: INVITE", [](const SipMessage& m) { return Data(m.header(resip::h_CSeq).sequence()); },
    nullptr},
   {"Call-ID: abc\r\nX-Next: def", [](const SipMessage& m) { return m.header(resip::h_CallId).value(); }, "abc"},
   {"Max-Forwards: 70\r\nX-Next: 1",
    [](const SipMessage& m) { return Data(m.header(resip::h_MaxForwards).value()); }, "70"},
   {"Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKa\r\nX-Next: ;received=10.9.9.9",
    [](const SipMessage& m) {
       const resip::Via& via = m.header(resip::h_Vias).front();
       return via.param(resip::p_branch).getTransactionId() + (via.exists(resip::p_received) ? "+received" : "");
    },
    "a"},
   // A quote left open at the line's end makes no value; taken with the next line, it would read as one.
   {"Contact: <sip:a@10.0.0.1>;q=\"0.5\r\nX-Next: \", <sip:b@10.0.0.2>",
    [](const SipMessage& m) {
       const auto& contacts = m.header(resip::h_Contacts);
       return Data(static_cast<unsigned long>(contacts.size())) + " " + contacts.front().param(resip::p_q);
    },
    nullptr},
   {"Content-Type: application/sdp;level=\"x\r\nX-Next: \";a=b",
    [](const SipMessage& m) {
       const resip::Mime& type = m.header(resip::h_ContentType);
       return type.subType() + " " + type.param(resip::ExtensionParameter("level")) +
              (type.exists(resip::ExtensionParameter("a")) ? "+a" : "");
    },
    nullptr},
};

TEST(SipMessageParse, EachValueIsReadFromItsOwnLineOnly)
{
   for (const OwnLineCase& c : kOwnLineCases)
   {
      // Each case's lines sit between a request line and "Content-Length: 0", so the message
      // parses while the bad value stays unread.
      const Data text = Data("OPTIONS sip:a@10.0.0.1 SIP/2.0\r\n") + c.lines + "\r\nContent-Length: 0\r\n\r\n";
      const auto message = parse(text);
      ASSERT_TRUE(message) << c.lines;
      // No expected value: reading must throw, and the loop moves on to the next case.
      if (!c.expected)
      {
         EXPECT_THROW(c.read(*message), resip::ParseException) << c.lines;
         continue;
      }
      EXPECT_EQ(Data(c.expected), c.read(*message)) << c.lines;
   }
}

// A clone holds its own copy of the bytes: what it reads, writes and keeps of the header names as
// received stays whole after the original is gone.
TEST(SipMessageParse, CloneReadsAndWritesItsOwnBytesAfterTheOriginalIsGone)
{
   // The original is released before the clone is used, so any bytes the clone still shared with
   // it would be gone.
   auto original = parse(withBody(kOptionsCompactHead, kPhoneSdp));
   ASSERT_TRUE(original);
   const Data text = encoded(*original);
   const std::unique_ptr<SipMessage> copy(original->clone());
   original.reset();

   EXPECT_EQ(text, encoded(*copy));
   EXPECT_EQ(Data(kPhoneSdp), copy->getBodyData());
   // These mutable accesses force Via and From to be rewritten. The compact names "v:" and "f:"
   // kept from the received text must still be used.
   copy->header(resip::h_Vias);
   copy->header(resip::h_From);
   // Route was absent, so this creates the header. It is written with its full name, because no
   // received name exists for it.
   copy->header(resip::h_Routes).push_back(resip::NameAddr(resip::Uri("sip:10.0.0.5;lr")));
   const Data rewritten = encoded(*copy);
   EXPECT_NE(Data::npos, rewritten.find("\r\nv: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bKopt1\r\n"
                                        "v: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKopt0\r\n"
                                        "f: <sip:pbx@10.0.0.5>;tag=77aa\r\n"))
      << rewritten;
   EXPECT_NE(Data::npos, rewritten.find("\r\nRoute: <sip:10.0.0.5;lr>\r\n")) << rewritten;
   EXPECT_NE(Data::npos, rewritten.find(Data("\r\n\r\n") + kPhoneSdp)) << rewritten;
}

TEST(SipMessageParse, MessageWithoutBodyHasNoContents)
{
   const auto message = parse(withBody(kByeHead));
   ASSERT_TRUE(message);
   // A message with no body returns null from getContents rather than empty contents.
   EXPECT_EQ(nullptr, message->getContents());
}

}  // namespace

namespace
{

// A continuation line belongs to the header line directly above it, here the second Via. That Via
// then gets branch "2", and X-Other is written unchanged, followed directly by CSeq.
TEST(SipMessageParse, FoldContinuesTheHeaderLineAboveIt)
{
   // The second Via line is folded; it must not be glued onto an earlier header of another name.
   const auto message = sipmsgtest::parse("OPTIONS sip:a@10.0.0.1 SIP/2.0\r\n"
                                          "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK1\r\n"
                                          "X-Other: 1\r\n"
                                          "Via: SIP/2.0/UDP 10.0.0.3\r\n"
                                          "  ;branch=z9hG4bK2\r\n"
                                          "CSeq: 1 OPTIONS\r\n\r\n");
   ASSERT_TRUE(message);
   const auto& vias = static_cast<const resip::SipMessage&>(*message).header(resip::h_Vias);
   ASSERT_EQ(2u, vias.size());
   EXPECT_EQ(resip::Data("2"), vias.back().param(resip::p_branch).getTransactionId());
   const resip::Data text = sipmsgtest::encoded(*message);
   EXPECT_NE(resip::Data::npos, text.find("X-Other: 1\r\nCSeq: 1 OPTIONS\r\n")) << text;
   const auto again = sipmsgtest::parse(text);
   ASSERT_TRUE(again);
   // Reparsing the encoded text must reproduce it exactly, so the folded Via comes back the same
   // way.
   EXPECT_EQ(text, sipmsgtest::encoded(*again));
}

}  // namespace
