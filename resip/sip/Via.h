// A Via value:  "SIP" "/" "2.0" "/" transport SP sent-host [":" sent-port] *(";" param)
// A Via made by the default constructor has a fresh library branch and an empty rport parameter;
// its transport and sent-by stay empty until the stack's transport fills them in.
#pragma once

#include "resip/sip/BranchParameter.h"
#include "resip/sip/ParserCategory.h"

namespace resip
{

class Via : public ParserCategory
{
 public:
   Via();
   explicit Via(const Data& text);
   // Reads the bytes [first, last) of `text`.
   Via(const Data& text, Data::size_type first, Data::size_type last);

   Data& protocolName() { return mProtocolName; }
   const Data& protocolName() const { return mProtocolName; }
   Data& protocolVersion() { return mProtocolVersion; }
   const Data& protocolVersion() const { return mProtocolVersion; }
   Data& transport() { return mTransport; }
   const Data& transport() const { return mTransport; }
   Data& sentHost() { return mSentHost; }
   const Data& sentHost() const { return mSentHost; }
   int& sentPort() { return mSentPort; }
   int sentPort() const { return mSentPort; }

   void parse(const Data& text);
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const;

 private:
   Data mProtocolName{"SIP"};
   Data mProtocolVersion{"2.0"};
   Data mTransport;
   Data mSentHost;
   int mSentPort = 0;
};

EncodeStream& operator<<(EncodeStream& stream, const Via& via);

}  // namespace resip
