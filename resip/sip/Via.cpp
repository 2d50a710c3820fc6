// Via values; see Via.h.
#include "resip/sip/Via.h"

#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// Reads a token up to `stop` (blanks allowed around it) from `rest`, which then starts past the stop byte.
Data readToken(std::string_view& rest, char stop, const char* what, std::string_view whole)
{
   const std::size_t end = rest.find(stop);
   if (end == std::string_view::npos)
   {
      throw ParseException(Data("Via without ") + what + ": " + ParseText::copy(whole), __FILE__, __LINE__);
   }
   const std::string_view token = ParseText::trimmed(rest.substr(0, end));
   if (!ParseText::isToken(token))
   {
      throw ParseException(Data("Bad ") + what + " in Via: " + ParseText::copy(whole), __FILE__, __LINE__);
   }
   rest.remove_prefix(end + 1);
   return ParseText::copy(token);
}
}  // namespace

Via::Via()
{
   param(p_branch);
   param(p_rport);
}

Via::Via(const Data& text) { parse(text); }

Via::Via(const Data& text, Data::size_type first, Data::size_type last) { parse(text, first, last); }

void Via::parse(const Data& text) { parse(text, 0, text.size()); }

void Via::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   clearParameters();
   mSentPort = 0;
   const std::string_view whole = ParseText::trimmed(ParseText::view(text, first, last));
   const auto bad = [&whole](const char* what) {
      return ParseException(Data(what) + ParseText::copy(whole), __FILE__, __LINE__);
   };
   std::string_view rest = whole;
   mProtocolName = readToken(rest, '/', "protocol name", whole);
   mProtocolVersion = readToken(rest, '/', "protocol version", whole);

   while (!rest.empty() && ParseText::isWhite(rest.front()))
   {
      rest.remove_prefix(1);
   }
   std::size_t transportEnd = 0;
   while (transportEnd < rest.size() && ParseText::isTokenChar(rest[transportEnd]))
   {
      ++transportEnd;
   }
   mTransport = ParseText::copy(rest.substr(0, transportEnd));
   if (mTransport.empty() || transportEnd >= rest.size() || !ParseText::isWhite(rest[transportEnd]))
   {
      throw bad("Bad transport in Via: ");
   }
   rest.remove_prefix(transportEnd);

   const std::size_t semicolon = rest.find(';');
   const std::string_view sentBy = ParseText::trimmed(rest.substr(0, semicolon));
   std::size_t portColon = std::string_view::npos;
   std::string_view host;
   if (!sentBy.empty() && sentBy.front() == '[')
   {
      const std::size_t close = sentBy.find(']');
      if (close == std::string_view::npos)
      {
         throw bad("Bad IPv6 sent-by in Via: ");
      }
      host = sentBy.substr(0, close + 1);
      portColon = close + 1 < sentBy.size() ? close + 1 : std::string_view::npos;
      if (portColon != std::string_view::npos && sentBy[portColon] != ':')
      {
         throw bad("Bad sent-by in Via: ");
      }
   }
   else
   {
      portColon = sentBy.find(':');
      host = ParseText::trimmed(sentBy.substr(0, portColon));
   }
   if (host.empty() || !(host.front() == '[' || ParseText::isToken(host)))
   {
      throw bad("Bad sent-by host in Via: ");
   }
   mSentHost = ParseText::copy(host);
   mSentPort = portColon == std::string_view::npos
                  ? 0
                  : static_cast<int>(ParseText::toUnsigned(ParseText::trimmed(sentBy.substr(portColon + 1)), 65535,
                                                           "Via sent-by port"));
   // The parameters start at the ';' after the sent-by; positions so far were within `whole`.
   const std::size_t wholeStart = static_cast<std::size_t>(whole.data() - text.data());
   const std::size_t parametersStart = semicolon == std::string_view::npos
                                          ? whole.size()
                                          : static_cast<std::size_t>(rest.data() - whole.data()) + semicolon;
   parseParameters(text, wholeStart + parametersStart, wholeStart + whole.size());
}

EncodeStream& Via::encode(EncodeStream& stream) const
{
   stream << mProtocolName << '/' << mProtocolVersion << '/' << mTransport << ' ' << mSentHost;
   if (mSentPort != 0)
   {
      stream << ':' << mSentPort;
   }
   return encodeParameters(stream);
}

EncodeStream& operator<<(EncodeStream& stream, const Via& via) { return via.encode(stream); }

}  // namespace resip
