// Parameters of parsed values; see ParserCategory.h.
#include "resip/sip/ParserCategory.h"

#include "resip/sip/BranchParameter.h"
#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// A value may carry many parameters, but a header full of them is an attack, not a phone.
const std::size_t kMaxParameters = 64;

std::unique_ptr<Parameter> makeParameter(const Data& name, const Data& raw, bool hasValue)
{
   if (name.isEqualNoCase("branch"))
   {
      return std::unique_ptr<Parameter>(new BranchParameter(name, raw));
   }
   if (name.isEqualNoCase("rport"))
   {
      return std::unique_ptr<Parameter>(new RportParameter(name, raw, hasValue));
   }
   if (name.isEqualNoCase("lr"))
   {
      return std::unique_ptr<Parameter>(new ExistsParameter(name, raw));
   }
   return std::unique_ptr<Parameter>(new DataParameter(name, raw, hasValue));
}
}  // namespace

ParserCategory::ParserCategory(const ParserCategory& other)
{
   *this = other;
}

ParserCategory& ParserCategory::operator=(const ParserCategory& other)
{
   if (this != &other)
   {
      std::vector<std::unique_ptr<Parameter>> copies;
      copies.reserve(other.mParameters.size());
      for (const auto& parameter : other.mParameters)
      {
         copies.push_back(parameter->clone());
      }
      mParameters.swap(copies);
   }
   return *this;
}

EncodeStream& ParserCategory::encodeParameters(EncodeStream& stream) const
{
   for (const auto& parameter : mParameters)
   {
      parameter->encode(stream);
   }
   return stream;
}

void ParserCategory::parseParameters(const Data& text, Data::size_type first, Data::size_type last)
{
   last = last < text.size() ? last : text.size();
   while (first < last && ParseText::isWhite(text[first]))
   {
      ++first;
   }
   if (first >= last)
   {
      return;
   }
   if (text[first] != ';')
   {
      throw ParseException(Data("Parameters must start with ';': ") + text.substr(first, last - first), __FILE__,
                           __LINE__);
   }
   mParameters.reserve(mParameters.size() + 4);  // a Via's branch, rport, received and one more in one go
   Data::size_type start = first + 1;
   while (start <= last)
   {
      Data::size_type end = ParseText::findOutsideQuotes(text, ';', start);
      end = (end == Data::npos || end > last) ? last : end;
      if (mParameters.size() >= kMaxParameters)
      {
         throw ParseException("Too many parameters", __FILE__, __LINE__);
      }
      const Data::size_type equals = ParseText::findIn(text, '=', start, end);
      const Data name = ParseText::trimmedRange(text, start, equals == Data::npos ? end : equals);
      if (!ParseText::isToken(name))
      {
         throw ParseException(Data("Bad parameter name in: ") + text.substr(start, end - start), __FILE__,
                              __LINE__);
      }
      const bool hasValue = equals != Data::npos;
      const Data raw = hasValue ? ParseText::trimmedRange(text, equals + 1, end) : Data();
      mParameters.push_back(makeParameter(name, raw, hasValue));
      start = end + 1;
   }
}

Parameter* ParserCategory::findParameter(const Data& name) const
{
   for (const auto& parameter : mParameters)
   {
      if (parameter->getName().isEqualNoCase(name))
      {
         return parameter.get();
      }
   }
   return nullptr;
}

void ParserCategory::replaceParameter(Parameter* old, std::unique_ptr<Parameter> replacement)
{
   for (auto& parameter : mParameters)
   {
      if (parameter.get() == old)
      {
         parameter = std::move(replacement);
         return;
      }
   }
   mParameters.push_back(std::move(replacement));
}

void ParserCategory::removeParameter(const Data& name)
{
   for (auto it = mParameters.begin(); it != mParameters.end();)
   {
      it = (*it)->getName().isEqualNoCase(name) ? mParameters.erase(it) : it + 1;
   }
}

void ParserCategory::throwMissingParameter(const Data& name)
{
   RESIP_LOG(Log::Info, Subsystem::SIP, "Missing parameter " << name);
   throw ParseException("Missing parameter " + name, __FILE__, __LINE__);
}

}  // namespace resip
