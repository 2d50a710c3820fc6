// The Via "branch" parameter and the transaction id it carries.
//
// A branch this library makes:  z9hG4bK-524287-<seq>-<client data>-<compartment>-<transaction id>
// (typically "z9hG4bK-524287-1---<16 hex digits>"). A branch from elsewhere is the RFC 3261 cookie and
// an id, or (RFC 2543) just an id. The cookie is matched case-sensitively first, then without case;
// an odd-case cookie is written back exactly as received.
#pragma once

#include "resip/sip/Parameter.h"

namespace resip
{

class BranchParameter : public Parameter
{
 public:
   typedef BranchParameter Type;

   // A fresh library branch: sequence 1 and a random transaction id.
   explicit BranchParameter(const Data& name);
   // A branch read from a message: `raw` is the text after '=' (possibly quoted); `hasValue` false
   // for a bare ";branch", which is written back bare.
   BranchParameter(std::string_view name, std::string_view raw, bool hasValue);

   Type& value() { return *this; }
   const Type& value() const { return *this; }

   bool hasMagicCookie() const { return mHasMagicCookie; }
   const Data& getTransactionId() const { return mTransactionId; }
   unsigned int getTransportSeq() const { return mTransportSeq; }
   const Data& clientData() const { return mClientData; }

   // Makes this a library branch with sequence 1 and the given id (a random one when empty).
   void reset(const Data& transactionId = Data::Empty);
   // A new attempt of the same transaction: same id, next sequence number.
   void incrementTransportSequence();

   std::unique_ptr<Parameter> clone() const override { return std::unique_ptr<Parameter>(new BranchParameter(*this)); }

 protected:
   void encodeValue(EncodeStream& stream) const override;

 private:
   void parse(std::string_view raw);
   bool parseLibraryFormat(std::string_view afterCookie);

   bool mHasValue = true;
   bool mHasMagicCookie = false;
   bool mIsMyBranch = false;
   Data mInteropMagicCookie;  // the cookie as received when its case differs
   unsigned int mTransportSeq = 1;
   Data mClientData;
   Data mCompartment;
   Data mTransactionId;
};

}  // namespace resip
