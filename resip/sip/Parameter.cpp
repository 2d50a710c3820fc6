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
   stream << ';' << mName;
   encodeValue(stream);
   return stream;
}

DataParameter::DataParameter(const Data& name, const Data& raw, bool hasValue)
   : Parameter(name), mHasValue(hasValue)
{
   if (raw.size() >= 2 && raw[0] == '"' && raw[raw.size() - 1] == '"')
   {
      mQuoted = true;
      mValue = raw.substr(1, raw.size() - 2);
   }
   else
   {
      mValue = raw;
   }
}

void DataParameter::encodeValue(EncodeStream& stream) const
{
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
   if (!mRaw.empty())
   {
      stream << '=' << mRaw;
   }
}

RportParameter::RportParameter(const Data& name, const Data& raw, bool hasValue)
   : Parameter(name), mHasValue(hasValue)
{
   if (hasValue)
   {
      mPort = static_cast<int>(ParseText::toUnsigned(raw, 65535, "rport"));
   }
}

void RportParameter::encodeValue(EncodeStream& stream) const
{
   if (mHasValue)
   {
      stream << '=' << mPort;
   }
}

}  // namespace resip
