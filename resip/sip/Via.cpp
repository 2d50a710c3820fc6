// Via values; see Via.h.
#include "resip/sip/Via.h"

#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// Reads a token up to `stop` (blanks allowed around it); `position` moves past the stop byte.
Data readToken(const Data& text, Data::size_type& position, char stop, const char* what)
{
   const Data::size_type end = ParseText::findIn(text, stop, position, text.size());
   if (end == Data::npos)
   {
      throw ParseException(Data("Via without ") + what + ": " + text, __FILE__, __LINE__);
   }
   const Data token = ParseText::trimmedRange(text, position, end);
   if (!ParseText::isToken(token))
   {
      throw ParseException(Data("Bad ") + what + " in Via: " + text, __FILE__, __LINE__);
   }
   position = end + 1;
   return token;
}
}  // namespace

Via::Via()
{
   param(p_branch);
   param(p_rport);
}

Via::Via(const Data& text) { parse(text); }

void Via::parse(const Data& text)
{
   clearParameters();
   mSentPort = 0;
   Data storage;
   const Data& trimmed = ParseText::trimmedView(text, storage);
   Data::size_type position = 0;
   mProtocolName = readToken(trimmed, position, '/', "protocol name");
   mProtocolVersion = readToken(trimmed, position, '/', "protocol version");

   while (position < trimmed.size() && ParseText::isWhite(trimmed[position]))
   {
      ++position;
   }
   const Data::size_type transportStart = position;
   while (position < trimmed.size() && ParseText::isTokenChar(trimmed[position]))
   {
      ++position;
   }
   mTransport = trimmed.substr(transportStart, position - transportStart);
   if (mTransport.empty() || position >= trimmed.size() || !ParseText::isWhite(trimmed[position]))
   {
      throw ParseException(Data("Bad transport in Via: ") + trimmed, __FILE__, __LINE__);
   }

   const Data::size_type semicolon = ParseText::findIn(trimmed, ';', position, trimmed.size());
   const Data sentBy = ParseText::trimmedRange(trimmed, position, semicolon == Data::npos ? trimmed.size() : semicolon);
   Data::size_type portColon = Data::npos;
   if (!sentBy.empty() && sentBy[0] == '[')
   {
      const Data::size_type close = sentBy.find("]");
      if (close == Data::npos)
      {
         throw ParseException(Data("Bad IPv6 sent-by in Via: ") + trimmed, __FILE__, __LINE__);
      }
      mSentHost = sentBy.substr(0, close + 1);
      portColon = close + 1 < sentBy.size() ? close + 1 : Data::npos;
      if (portColon != Data::npos && sentBy[portColon] != ':')
      {
         throw ParseException(Data("Bad sent-by in Via: ") + trimmed, __FILE__, __LINE__);
      }
   }
   else
   {
      portColon = ParseText::findIn(sentBy, ':', 0, sentBy.size());
      mSentHost = ParseText::trimmedRange(sentBy, 0, portColon == Data::npos ? sentBy.size() : portColon);
   }
   if (mSentHost.empty() || !(mSentHost[0] == '[' || ParseText::isToken(mSentHost)))
   {
      throw ParseException(Data("Bad sent-by host in Via: ") + trimmed, __FILE__, __LINE__);
   }
   mSentPort = portColon == Data::npos
                  ? 0
                  : static_cast<int>(ParseText::toUnsigned(ParseText::trimmedRange(sentBy, portColon + 1, sentBy.size()), 65535,
                                                           "Via sent-by port"));
   parseParameters(trimmed, semicolon == Data::npos ? trimmed.size() : semicolon, trimmed.size());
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
