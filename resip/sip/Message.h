// Base of what travels through the library's fifos: SIP messages and the stack's own events.
#pragma once

#include <ostream>

#include "resip/rutil/Data.h"

namespace resip
{

typedef std::ostream EncodeStream;

class Message
{
 public:
   virtual ~Message() = default;
   virtual Message* clone() const = 0;
   // The whole message as it goes on the wire (or a description of an event).
   virtual EncodeStream& encode(EncodeStream& stream) const = 0;
   // One line that names the message for logs.
   virtual EncodeStream& encodeBrief(EncodeStream& stream) const = 0;
   Data brief() const;
};

class TransactionMessage : public Message
{
 public:
   virtual const Data& getTransactionId() const = 0;
   virtual bool isClientTransaction() const = 0;
};

EncodeStream& operator<<(EncodeStream& stream, const Message& message);

}  // namespace resip
