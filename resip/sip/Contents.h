// A message body. Contents::create picks the class by media type: application/sdp becomes an
// SdpContents, anything else an OctetContents that keeps the bytes as they are.
#pragma once

#include <memory>
#include <utility>

#include "resip/sip/HeaderValues.h"

namespace resip
{

class Contents
{
 public:
   explicit Contents(const Mime& type) : mType(type) {}
   virtual ~Contents() = default;

   // Parses `body` as the class for `type`; throws ParseException when the body does not follow it.
   static std::unique_ptr<Contents> create(const Mime& type, Data body);

   const Mime& getType() const { return mType; }
   virtual Contents* clone() const = 0;
   // The body as it goes on the wire.
   virtual Data getBodyData() const = 0;
   EncodeStream& encode(EncodeStream& stream) const { return stream << getBodyData(); }

 protected:
   Contents(const Contents&) = default;

 private:
   Mime mType;
};

// Any body that the library does not interpret, kept byte for byte.
class OctetContents : public Contents
{
 public:
   OctetContents(Data body, const Mime& type) : Contents(type), mBody(std::move(body)) {}
   Contents* clone() const override { return new OctetContents(*this); }
   Data getBodyData() const override { return mBody; }

 private:
   Data mBody;
};

EncodeStream& operator<<(EncodeStream& stream, const Contents& contents);

}  // namespace resip
