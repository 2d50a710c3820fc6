// The Via branch and its transaction id; see BranchParameter.h.
#include "resip/sip/BranchParameter.h"

#include "resip/rutil/ParseText.h"
#include "resip/rutil/Random.h"

namespace resip
{

namespace
{
const Data kMagicCookie("z9hG4bK");
const Data kLibraryCookie("-524287-");
const unsigned int kTransactionIdBytes = 8;
}  // namespace

// reset() gives a new branch the cookie, sequence 1 and a random id of 16 hex digits (8 bytes).
BranchParameter::BranchParameter(const Data& name) : Parameter(name) { reset(); }

BranchParameter::BranchParameter(std::string_view name, std::string_view raw, bool hasValue)
   : Parameter(name), mHasValue(hasValue)
{
   // parse runs even when hasValue is false; encodeValue then writes the parameter bare.
   parse(raw);
}

void BranchParameter::reset(const Data& transactionId)
{
   mHasValue = true;
   mHasMagicCookie = true;
   mIsMyBranch = true;
   mInteropMagicCookie.clear();
   mTransportSeq = 1;
   mClientData.clear();
   mCompartment.clear();
   // An empty argument, which is the default, asks for a random id.
   mTransactionId = transactionId.empty() ? Random::getRandomHex(kTransactionIdBytes) : transactionId;
}

// Also sets the library flags, so a branch read from elsewhere is written back in library form,
// keeping its id.
void BranchParameter::incrementTransportSequence()
{
   mHasValue = true;
   mIsMyBranch = true;
   mHasMagicCookie = true;
   ++mTransportSeq;
}

void BranchParameter::parse(std::string_view raw)
{
   std::string_view value = raw;
   // Surrounding quotes are dropped; a lone '"' of length 1 is left as it is.
   if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
   {
      value = value.substr(1, value.size() - 2);
   }
   // substr stops at the end of value, so a value shorter than the cookie gives a shorter head,
   // which fails both comparisons.
   const std::string_view head = value.substr(0, kMagicCookie.size());
   const bool exactCookie = head == ParseText::view(kMagicCookie);
   // The exact comparison runs first, so the usual case needs no copy.
   if (exactCookie || kMagicCookie.isEqualNoCase(ParseText::copy(head)))
   {
      mHasMagicCookie = true;
      if (!exactCookie)
      {
         mInteropMagicCookie = ParseText::copy(head);
      }
      const std::string_view rest = value.substr(head.size());
      if (!parseLibraryFormat(rest))
      {
         // A rest that is not in library form is taken whole as the id: "z9hG4bKabc" gives the id
         // "abc".
         mTransactionId = ParseText::copy(rest);
      }
      return;
   }
   // Without a cookie the whole value is the id (RFC 2543 form), and mHasMagicCookie stays false.
   mTransactionId = ParseText::copy(value);
}

// "-524287-<seq>-<client data>-<compartment>-<tid>"; anything else is an id from elsewhere.
bool BranchParameter::parseLibraryFormat(std::string_view afterCookie)
{
   const std::string_view libraryCookie = ParseText::view(kLibraryCookie);
   if (afterCookie.substr(0, libraryCookie.size()) != libraryCookie)
   {
      return false;
   }
   const std::size_t seqStart = libraryCookie.size();
   const std::size_t seqEnd = afterCookie.find('-', seqStart);
   // The sequence must be 1 to 9 bytes between its dashes.
   if (seqEnd == std::string_view::npos || seqEnd == seqStart || seqEnd - seqStart > 9)
   {
      return false;
   }
   const std::size_t clientEnd = afterCookie.find('-', seqEnd + 1);
   if (clientEnd == std::string_view::npos)
   {
      return false;
   }
   const std::size_t compartmentEnd = afterCookie.find('-', clientEnd + 1);
   if (compartmentEnd == std::string_view::npos)
   {
      return false;
   }
   unsigned int sequence = 0;
   for (const char byte : afterCookie.substr(seqStart, seqEnd - seqStart))
   {
      if (!ParseText::isDigit(byte))
      {
         return false;
      }
      sequence = sequence * 10 + static_cast<unsigned int>(byte - '0');  // at most 9 digits: no overflow
   }
   // Fields are set only after every check has passed, so a failed parse leaves them untouched.
   // Example: "-524287-3--x-abc" gives sequence 3, empty client data, compartment "x" and id
   // "abc".
   mIsMyBranch = true;
   mTransportSeq = sequence;
   mClientData = ParseText::copy(afterCookie.substr(seqEnd + 1, clientEnd - seqEnd - 1));
   mCompartment = ParseText::copy(afterCookie.substr(clientEnd + 1, compartmentEnd - clientEnd - 1));
   mTransactionId = ParseText::copy(afterCookie.substr(compartmentEnd + 1));
   return true;
}

void BranchParameter::encodeValue(EncodeStream& stream) const
{
   // A bare ";branch" is written without '='.
   if (!mHasValue)
   {
      return;
   }
   stream << '=';
   if (mHasMagicCookie)
   {
      stream << (mInteropMagicCookie.empty() ? kMagicCookie : mInteropMagicCookie);
   }
   if (mIsMyBranch)
   {
      // Writes the current sequence, so incrementTransportSequence changes the encoded branch
      // while the transaction id stays the same.
      stream << kLibraryCookie << mTransportSeq << '-' << mClientData << '-' << mCompartment << '-';
   }
   stream << mTransactionId;
}

}  // namespace resip
