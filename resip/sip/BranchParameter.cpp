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

BranchParameter::BranchParameter(const Data& name) : Parameter(name) { reset(); }

BranchParameter::BranchParameter(const Data& name, const Data& raw) : Parameter(name) { parse(raw); }

void BranchParameter::reset(const Data& transactionId)
{
   mHasMagicCookie = true;
   mIsMyBranch = true;
   mInteropMagicCookie.clear();
   mTransportSeq = 1;
   mClientData.clear();
   mCompartment.clear();
   mTransactionId = transactionId.empty() ? Random::getRandomHex(kTransactionIdBytes) : transactionId;
}

void BranchParameter::incrementTransportSequence()
{
   mIsMyBranch = true;
   mHasMagicCookie = true;
   ++mTransportSeq;
}

void BranchParameter::parse(const Data& raw)
{
   Data unquoted;
   const bool quoted = raw.size() >= 2 && raw[0] == '"' && raw[raw.size() - 1] == '"';
   if (quoted)
   {
      unquoted = raw.substr(1, raw.size() - 2);
   }
   const Data& value = quoted ? unquoted : raw;
   const Data head = value.substr(0, kMagicCookie.size());
   if (head == kMagicCookie || head.isEqualNoCase(kMagicCookie))
   {
      mHasMagicCookie = true;
      if (head != kMagicCookie)
      {
         mInteropMagicCookie = head;
      }
      const Data rest = value.substr(kMagicCookie.size());
      if (!parseLibraryFormat(rest))
      {
         mTransactionId = rest;
      }
      return;
   }
   mTransactionId = value;
}

// "-524287-<seq>-<client data>-<compartment>-<tid>"; anything else is an id from elsewhere.
bool BranchParameter::parseLibraryFormat(const Data& afterCookie)
{
   if (!afterCookie.prefix(kLibraryCookie))
   {
      return false;
   }
   const Data::size_type seqStart = kLibraryCookie.size();
   const Data::size_type seqEnd = afterCookie.find("-", seqStart);
   if (seqEnd == Data::npos || seqEnd == seqStart || seqEnd - seqStart > 9)
   {
      return false;
   }
   const Data::size_type clientEnd = afterCookie.find("-", seqEnd + 1);
   if (clientEnd == Data::npos)
   {
      return false;
   }
   const Data::size_type compartmentEnd = afterCookie.find("-", clientEnd + 1);
   if (compartmentEnd == Data::npos)
   {
      return false;
   }
   const Data sequence = afterCookie.substr(seqStart, seqEnd - seqStart);
   for (const char byte : sequence)
   {
      if (!ParseText::isDigit(byte))
      {
         return false;
      }
   }
   mIsMyBranch = true;
   mTransportSeq = static_cast<unsigned int>(sequence.convertUnsignedLong());
   mClientData = afterCookie.substr(seqEnd + 1, clientEnd - seqEnd - 1);
   mCompartment = afterCookie.substr(clientEnd + 1, compartmentEnd - clientEnd - 1);
   mTransactionId = afterCookie.substr(compartmentEnd + 1);
   return true;
}

void BranchParameter::encodeValue(EncodeStream& stream) const
{
   stream << '=';
   if (mHasMagicCookie)
   {
      stream << (mInteropMagicCookie.empty() ? kMagicCookie : mInteropMagicCookie);
   }
   if (mIsMyBranch)
   {
      stream << kLibraryCookie << mTransportSeq << '-' << mClientData << '-' << mCompartment << '-';
   }
   stream << mTransactionId;
}

}  // namespace resip
