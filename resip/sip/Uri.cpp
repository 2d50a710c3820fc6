// SIP URIs; see Uri.h.
#include "resip/sip/Uri.h"

#include "resip/rutil/DataStream.h"
#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
bool isSchemeChar(char byte)
{
   return ParseText::isTokenChar(byte) && byte != '!' && byte != '%' && byte != '*' && byte != '_' &&
          byte != '`' && byte != '\'' && byte != '~';
}

bool isHostChar(char byte)
{
   return ParseText::isTokenChar(byte) || byte == ':' || byte == '[' || byte == ']';
}

// Control characters, blanks, angle brackets and double quotes never stand unescaped in a URI (RFC
// 3986 §2, RFC 3261 §25.1). A URI that kept one would be written back as text that reads as another
// thing or as nothing: a blank splits a start line (strict routing makes a Route entry the
// Request-URI), a '>' ends the angle brackets a name-address is written in, a NUL (which can reach
// a URI through a quoted pair in a header) ends what some readers take in.
bool isUriByte(char byte)
{
   const auto value = static_cast<unsigned char>(byte);
   return value > ' ' && value != 0x7f && byte != '<' && byte != '>' && byte != '"';
}

bool isSipScheme(const Data& scheme)
{
   return (scheme.size() == 3 && scheme.isEqualNoCase("sip")) || (scheme.size() == 4 && scheme.isEqualNoCase("sips"));
}
}  // namespace

Uri::Uri(const Data& text) { parse(text); }

void Uri::parse(const Data& text) { parse(text, 0, text.size()); }

void Uri::parse(const Data& text, Data::size_type first, Data::size_type last)
{
   clearParameters();
   mUser.clear();
   mPassword.clear();
   mHost.clear();
   mPort = 0;
   mEmbeddedHeaders.clear();
   last = last < text.size() ? last : text.size();
   while (first < last && ParseText::isWhite(text[first]))
   {
      ++first;
   }
   while (last > first && ParseText::isWhite(text[last - 1]))
   {
      --last;
   }
   for (Data::size_type at = first; at < last; ++at)
   {
      if (!isUriByte(text[at]))
      {
         throw ParseException(Data("Character not allowed in URI: ") + text.substr(first, last - first),
                              __FILE__, __LINE__);
      }
   }
   const Data::size_type colon = ParseText::findIn(text, ':', first, last);
   if (colon == Data::npos || colon == first)
   {
      throw ParseException(Data("No scheme in URI: ") + text.substr(first, last - first), __FILE__, __LINE__);
   }
   mScheme = text.substr(first, colon - first);
   for (const char byte : mScheme)
   {
      if (!isSchemeChar(byte))
      {
         throw ParseException(Data("Bad URI scheme: ") + text.substr(first, last - first), __FILE__, __LINE__);
      }
   }
   if (isSipScheme(mScheme))
   {
      parseSipPart(text, colon + 1, last);
      return;
   }
   const Data::size_type semicolon = ParseText::findIn(text, ';', colon + 1, last);
   const Data::size_type userEnd = semicolon == Data::npos ? last : semicolon;
   mUser = text.substr(colon + 1, userEnd - colon - 1);
   if (mUser.empty())
   {
      throw ParseException(Data("Empty URI: ") + text.substr(first, last - first), __FILE__, __LINE__);
   }
   parseParameters(text, userEnd, last);
}

// [user[:password]@]host[:port][;params][?headers] in [first, last) of `text`. The user part may
// hold '?', ';', '/' and the other user-unreserved characters, so it ends only at the '@', which
// no other part holds unescaped; the host part ends at ';' or '?'. An empty user before the '@', or
// a second '@', is refused: written back, such a URI would read as another one, or as none.
void Uri::parseSipPart(const Data& text, Data::size_type first, Data::size_type last)
{
   Data::size_type hostStart = first;
   const Data::size_type at = ParseText::findIn(text, '@', first, last);
   if (at != Data::npos)
   {
      const Data::size_type passwordColon = ParseText::findIn(text, ':', first, at);
      const Data::size_type userEnd = passwordColon == Data::npos ? at : passwordColon;
      mUser = text.substr(first, userEnd - first);
      if (mUser.empty())
      {
         throw ParseException(Data("Empty user part in URI: ") + text.substr(first, last - first), __FILE__,
                              __LINE__);
      }
      if (passwordColon != Data::npos)
      {
         mPassword = text.substr(passwordColon + 1, at - passwordColon - 1);
      }
      hostStart = at + 1;
      if (ParseText::findIn(text, '@', hostStart, last) != Data::npos)
      {
         throw ParseException(Data("'@' after the user part of URI: ") + text.substr(first, last - first),
                              __FILE__, __LINE__);
      }
   }
   const Data::size_type question = ParseText::findIn(text, '?', hostStart, last);
   const Data::size_type headersStart = question == Data::npos ? last : question;
   if (question != Data::npos)
   {
      mEmbeddedHeaders = text.substr(question + 1, last - question - 1);
   }
   const Data::size_type semicolon = ParseText::findIn(text, ';', hostStart, headersStart);
   const Data::size_type hostEnd = semicolon == Data::npos ? headersStart : semicolon;
   parseHostPort(text, hostStart, hostEnd);
   parseParameters(text, hostEnd, headersStart);
}

void Uri::parseHostPort(const Data& text, Data::size_type first, Data::size_type last)
{
   const auto whole = [&text, first, last] { return text.substr(first, last - first); };
   Data::size_type portColon = Data::npos;
   if (first < last && text[first] == '[')
   {
      const Data::size_type close = ParseText::findIn(text, ']', first, last);
      if (close == Data::npos)
      {
         throw ParseException(Data("Unterminated IPv6 reference: ") + whole(), __FILE__, __LINE__);
      }
      mHost = text.substr(first, close + 1 - first);
      if (close + 1 < last)
      {
         if (text[close + 1] != ':')
         {
            throw ParseException(Data("Bad text after IPv6 reference: ") + whole(), __FILE__, __LINE__);
         }
         portColon = close + 1;
      }
   }
   else
   {
      portColon = ParseText::findIn(text, ':', first, last);
      mHost = text.substr(first, (portColon == Data::npos ? last : portColon) - first);
   }
   if (mHost.empty())
   {
      throw ParseException(Data("URI without host: ") + whole(), __FILE__, __LINE__);
   }
   for (const char byte : mHost)
   {
      if (!isHostChar(byte))
      {
         throw ParseException(Data("Bad character in URI host: ") + whole(), __FILE__, __LINE__);
      }
   }
   mPort = portColon == Data::npos
              ? 0
              : static_cast<int>(
                   ParseText::toUnsigned(text.substr(portColon + 1, last - portColon - 1), 65535, "URI port"));
}

Data Uri::getAor() const
{
   Data aor;
   if (!mUser.empty())
   {
      aor += mUser;
      aor += '@';
   }
   aor += ParseText::lowercased(mHost);
   if (mPort != 0)
   {
      aor += ':';
      aor += Data(mPort);
   }
   return aor;
}

EncodeStream& Uri::encode(EncodeStream& stream) const
{
   stream << mScheme << ':';
   const bool sip = isSipScheme(mScheme);
   if (!sip)
   {
      stream << mUser;
      return encodeParameters(stream);
   }
   if (!mUser.empty())
   {
      stream << mUser;
      if (!mPassword.empty())
      {
         stream << ':' << mPassword;
      }
      stream << '@';
   }
   stream << mHost;
   if (mPort != 0)
   {
      stream << ':' << mPort;
   }
   encodeParameters(stream);
   if (!mEmbeddedHeaders.empty())
   {
      stream << '?' << mEmbeddedHeaders;
   }
   return stream;
}

bool Uri::operator==(const Uri& other) const
{
   Data mine;
   Data theirs;
   {
      DataStream mineStream(mine);
      encode(mineStream);
      DataStream theirStream(theirs);
      other.encode(theirStream);
   }
   return mine == theirs;
}

EncodeStream& operator<<(EncodeStream& stream, const Uri& uri) { return uri.encode(stream); }

}  // namespace resip
