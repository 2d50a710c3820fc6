// Parameters of URIs and header values; see Parameter.h.
#include "resip/sip/Parameter.h"

#include "resip/sip/BranchParameter.h"
#include "resip/rutil/ParseText.h"

namespace resip
{

const ParamTag<DataParameter> p_tag("tag");
const ParamTag<DataParameter> p_received("received");
const ParamTag<DataParameter> p_user("user");
const ParamTag<DataParameter> p_transport("transport");
const ParamTag<DataParameter> p_maddr("maddr");
const ParamTag<DataParameter> p_ttl("ttl");
const ParamTag<DataParameter> p_expires("expires");
const ParamTag<DataParameter> p_q("q");
const ParamTag<ExistsParameter> p_lr("lr");
const ParamTag<RportParameter> p_rport("rport");
const ParamTag<BranchParameter> p_branch("branch");

EncodeStream& Parameter::encode(EncodeStream& stream) const
{
   // The name goes out exactly as it was read, so ";Tag=x" keeps its capital letter. Lookups by
   // name ignore case, so p_tag still finds it.
   stream << ';' << mName;
   encodeValue(stream);
   return stream;
}

DataParameter::DataParameter(std::string_view name, std::string_view raw, bool hasValue)
   : Parameter(name), mHasValue(hasValue)
{
   // Only a value with a quote at both ends counts as quoted. For example, "a;b" in quotes gives
   // mValue a;b and mQuoted true, and encodeValue puts the quotes back. A lone quote character
   // stays as it is.
   if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
   {
      mQuoted = true;
      raw = raw.substr(1, raw.size() - 2);
   }
   mValue = Data(raw.data(), raw.size());
}

void DataParameter::encodeValue(EncodeStream& stream) const
{
   // A bare ";name" is written with no '='. The mutable value() sets mHasValue, so a value
   // assigned later is written.
   if (!mHasValue)
   {
      return;
   }
   stream << '=';
   if (mQuoted)
   {
      stream << '"' << mValue << '"';
   }
   else
   {
      stream << mValue;
   }
}

void ExistsParameter::encodeValue(EncodeStream& stream) const
{
   // Only mRaw decides the output. ";lr=on" goes back out with "=on", and an empty mRaw gives just
   // ";lr".
   if (!mRaw.empty())
   {
      stream << '=' << mRaw;
   }
}

RportParameter::RportParameter(std::string_view name, std::string_view raw, bool hasValue)
   : Parameter(name), mHasValue(hasValue)
{
   if (hasValue)
   {
      // The value is bounded by 65535 in ParseText::toUnsigned, so the cast to int always fits.
      // For example, "rport=5062" gives mPort 5062.
      mPort = static_cast<int>(ParseText::toUnsigned(raw, 65535, "rport"));
   }
}

void RportParameter::encodeValue(EncodeStream& stream) const
{
   // A bare ";rport" stays bare. The mutable port() sets mHasValue, so a port set later is written
   // as "=5062".
   if (mHasValue)
   {
      stream << '=' << mPort;
   }
}

}  // namespace resip
