// Transaction ids of library-generated, RFC 3261 and RFC 2543 branches.
#include <gtest/gtest.h>

#include "MessageText.h"

namespace
{

using namespace sipmsgtest;
using resip::Data;

// Encodes one Via into a Data so a parsed Via can be compared with the exact characters it was
// built from.
Data encodedVia(const resip::Via& via)
{
   Data text;
   {
      // The block ends the stream before `text` is returned, so the return sees everything the
      // stream wrote.
      resip::DataStream stream(text);
      via.encode(stream);
   }
   return text;
}

// One row of the branch table: the parameter text, and what the parsed BranchParameter must report
// for the cookie, the transaction id and the transport sequence.
struct BranchCase
{
   const char* parameter;  // as it stands in the Via, and is written back
   // Expected hasMagicCookie(); the "Z9hG4Bk" row shows the cookie is matched without regard to
   // case.
   bool cookie;
   const char* transactionId;
   // Expected getTransportSeq(); every row not in the library's own split form expects 1.
   unsigned int sequence;
};

// In the library's own form the text after the cookie splits into a sequence and an id:
// "-524287-3-cd-x-ffee" yields sequence 3 and id "ffee". A prefix that stops short, as "-524287-"
// or "-524287-x---abc", is kept whole as the id with sequence 1.
const BranchCase kBranches[] = {
   {"branch=z9hG4bK-524287-1---8f3a2b1c9d0e4f57", true, "8f3a2b1c9d0e4f57", 1},
   {"branch=z9hG4bK-524287-3-cd-x-ffee", true, "ffee", 3},
   {"branch=z9hG4bK776asdhds", true, "776asdhds", 1},
   {"branch=Z9hG4Bk776asdhds", true, "776asdhds", 1},
   {"branch=z9hG4bK-524287-", true, "-524287-", 1},
   {"branch=z9hG4bK-524287-x---abc", true, "-524287-x---abc", 1},
   {"branch=1a2b3c", false, "1a2b3c", 1},
   // Bare, as some RFC 2543 senders write it: "branch=" would be a branch no parser reads.
   {"branch", false, "", 1},
};

TEST(BranchParameter, SplitsTheTransactionIdAndWritesTheBranchBack)
{
   for (const BranchCase& c : kBranches)
   {
      // The parameter sits between a sent-by and ";rport", so it is read in context, and this same
      // text is the expected encoding.
      const Data text = Data("SIP/2.0/UDP 10.0.0.5:5080;") + c.parameter + ";rport";
      const resip::Via via(text);
      const resip::BranchParameter& branch = via.param(resip::p_branch);
      EXPECT_EQ(c.cookie, branch.hasMagicCookie()) << c.parameter;
      EXPECT_EQ(Data(c.transactionId), branch.getTransactionId()) << c.parameter;
      EXPECT_EQ(c.sequence, branch.getTransportSeq()) << c.parameter;
      // Encoding must give back the input byte for byte, including the mixed-case cookie and the
      // bare "branch" without "=".
      EXPECT_EQ(text, encodedVia(via)) << c.parameter;
   }
}

// reset() replaces the whole branch, old cookie spelling included, with the library form at
// sequence 1; incrementing then raises only the sequence, 1 to 2, while the id stays.
TEST(BranchParameter, ResetAndIncrementKeepTheTransactionId)
{
   resip::Via via("SIP/2.0/UDP 10.0.0.5:5080;branch=Z9HG4BKold;rport");
   via.param(resip::p_branch).reset("5e1c27b8a93d4f01");
   EXPECT_EQ(Data("SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-1---5e1c27b8a93d4f01;rport"), encodedVia(via));
   via.param(resip::p_branch).incrementTransportSequence();
   EXPECT_EQ(Data("SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bK-524287-2---5e1c27b8a93d4f01;rport"), encodedVia(via));
   EXPECT_EQ(Data("5e1c27b8a93d4f01"), via.param(resip::p_branch).getTransactionId());
}

// Default-constructed Vias get a generated id; since nothing sets a transport or host, the
// encoding starts "SIP/2.0/ ;".
TEST(BranchParameter, FreshBranchesHaveSixteenHexDigitsAndDiffer)
{
   const resip::Via first;
   const resip::Via second;
   const Data& id = first.param(resip::p_branch).getTransactionId();
   ASSERT_EQ(16u, id.size());
   for (const char digit : id)
   {
      EXPECT_TRUE((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f')) << id;
   }
   // A single pair of ids only catches an id that never changes.
   EXPECT_NE(id, second.param(resip::p_branch).getTransactionId());
   // find() returns 0 only when the expected text starts the encoding; ";rport" follows the branch
   // directly.
   EXPECT_EQ(0u, encodedVia(first).find(Data("SIP/2.0/ ;branch=z9hG4bK-524287-1---") + id + ";rport"));
}

// Builds an RFC 2543-style message, with a branch lacking the cookie, from the given start line
// and CSeq; `toTag` is appended to the To URI, so ";tag=to1" gives the To a tag.
resip::Data oldStyle(const char* startLine, const char* cseq, const char* toTag = "")
{
   return withBody((Data(startLine) + "Via: SIP/2.0/UDP 192.168.1.30:5060;branch=1a2b3c\r\n"
                    "To: <sip:200@10.0.0.5>" + toTag + "\r\nFrom: <sip:101@192.168.1.30>;tag=9f8e\r\n"
                    "Call-ID: 4711@192.168.1.30\r\nCSeq: " + cseq + "\r\n").c_str());
}

// Without a cookie the id cannot be the branch "1a2b3c" itself; the message yields a 16-character
// id instead.
TEST(TransactionId, Rfc2543MessagesMatchOnTheirTransactionFields)
{
   const auto invite = parse(oldStyle("INVITE sip:200@10.0.0.5 SIP/2.0\r\n", "1 INVITE"));
   const auto ringing = parse(oldStyle("SIP/2.0 180 Ringing\r\n", "1 INVITE", ";tag=to1"), true);
   // The ACK and the 180 carry a To tag the INVITE and CANCEL lack, and the ACK and CANCEL carry
   // other CSeq methods, yet all four must share one id.
   const auto ack = parse(oldStyle("ACK sip:200@10.0.0.5 SIP/2.0\r\n", "1 ACK", ";tag=to1"));
   const auto cancel = parse(oldStyle("CANCEL sip:200@10.0.0.5 SIP/2.0\r\n", "1 CANCEL"));
   const auto bye = parse(oldStyle("BYE sip:200@10.0.0.5 SIP/2.0\r\n", "2 BYE", ";tag=to1"));
   ASSERT_TRUE(invite && ringing && ack && cancel && bye);

   const Data id = invite->getTransactionId();
   EXPECT_EQ(16u, id.size());
   EXPECT_EQ(id, ringing->getTransactionId());
   EXPECT_EQ(id, ack->getTransactionId());
   EXPECT_EQ(id, cancel->getTransactionId());
   // The BYE differs in CSeq number and method, so it gets a different id.
   EXPECT_NE(id, bye->getTransactionId());
}

}  // namespace
