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

bool isNamed(std::string_view name, std::string_view known)
{
   if (name.size() != known.size())
   {
      return false;
   }
   for (std::size_t i = 0; i < name.size(); ++i)
   {
      if ((name[i] | 0x20) != known[i])  // `known` is lower-case letters only
      {
         return false;
      }
   }
   return true;
}

std::unique_ptr<Parameter> makeParameter(std::string_view name, std::string_view raw, bool hasValue)
{
   if (isNamed(name, "branch"))
   {
      return std::unique_ptr<Parameter>(new BranchParameter(name, raw, hasValue));
   }
   if (isNamed(name, "rport"))
   {
      return std::unique_ptr<Parameter>(new RportParameter(name, raw, hasValue));
   }
   if (isNamed(name, "lr"))
   {
      return std::unique_ptr<Parameter>(new ExistsParameter(name, raw));
   }
   return std::unique_ptr<Parameter>(new DataParameter(name, raw, hasValue));
}

// gen-value = token / host / quoted-string (RFC 3261 §25.1): a value after '=' has one character at
// least and, unquoted, holds no blank, angle bracket, double quote or control character. Read anyway,
// such a value would be written back as a header that reads as another one (a folded "To:" line taken
// into a From's tag) or as none.
bool isParameterValue(std::string_view raw, bool hasValue)
{
   if (hasValue && raw.empty())
   {
      return false;
   }
   if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
   {
      return true;
   }
   for (const char byte : raw)
   {
      const auto value = static_cast<unsigned char>(byte);
      if (value <= ' ' || value == 0x7f || byte == '<' || byte == '>' || byte == '"')
      {
         return false;
      }
   }
   return true;
}

// Where the parameter starting at `start` ends: the next ';' outside double quotes, or the end of `text`.
std::size_t parameterEnd(std::string_view text, std::size_t start)
{
   const std::size_t end = ParseText::findOutsideQuotes(text, ';', start);
   return end == Data::npos ? text.size() : end;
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
   std::string_view rest = ParseText::view(text, first, last);
   while (!rest.empty() && ParseText::isWhite(rest.front()))
   {
      rest.remove_prefix(1);
   }
   if (rest.empty())
   {
      return;
   }
   if (rest.front() != ';')
   {
      throw ParseException(Data("Parameters must start with ';': ") + ParseText::copy(rest), __FILE__, __LINE__);
   }
   mParameters.reserve(mParameters.size() + 4);  // a Via's branch, rport, received and one more in one go
   std::size_t start = 1;
   while (start <= rest.size())
   {
      const std::size_t end = parameterEnd(rest, start);
      if (mParameters.size() >= kMaxParameters)
      {
         throw ParseException("Too many parameters", __FILE__, __LINE__);
      }
      const std::string_view piece = rest.substr(start, end - start);
      const std::size_t equals = piece.find('=');
      const std::string_view name = ParseText::trimmed(piece.substr(0, equals));
      if (!ParseText::isToken(name))
      {
         throw ParseException(Data("Bad parameter name in: ") + ParseText::copy(piece), __FILE__, __LINE__);
      }
      const bool hasValue = equals != std::string_view::npos;
      const std::string_view raw = hasValue ? ParseText::trimmed(piece.substr(equals + 1)) : std::string_view();
      if (!isParameterValue(raw, hasValue))
      {
         throw ParseException(Data("Bad parameter value in: ") + ParseText::copy(piece), __FILE__, __LINE__);
      }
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
