/*
 * Gives every Message a one-line brief() built by its encodeBrief, and streams any Message through
 * its encode.
 */
#include "resip/sip/Message.h"

#include "resip/rutil/DataStream.h"

namespace resip
{

Data Message::brief() const
{
   Data text;
   {
      DataStream stream(text);
      encodeBrief(stream);
   }
   return text;
}

EncodeStream& operator<<(EncodeStream& stream, const Message& message) { return message.encode(stream); }

}  // namespace resip
