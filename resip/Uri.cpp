// SIP URIs; see Uri.h.
#include "resip/Uri.h"

#include "resip/DataStream.h"
#include "resip/ParseText.h"

namespace resip
{

namespace
{
// Accepts ParseText's token characters except the seven listed punctuation marks; parse() checks
// every byte of the scheme with it and throws on the first miss.
bool isSchemeChar(char byte)
{
   return ParseText::isTokenChar(byte) && byte != '!' && byte != '%' && byte != '*' && byte != '_' &&
          byte != '`' && byte != '\'' && byte != '~';
}

// Token characters plus ':', '[' and ']', so a bracketed IPv6 reference such as "[::1]" passes the
// per-byte check in parseHostPort.
bool isHostChar(char byte)
{
   return ParseText::isTokenChar(byte) || byte == ':' || byte == '[' || byte == ']';
}
}  // namespace

Uri::Uri(const Data& text) { parse(text); }

// Every part is reset first, so a Uri parsed again keeps nothing from its previous text. The
// scheme is everything before the first colon, compared without case: "sip" and "sips" go through
// parseSipPart; any other scheme keeps the text up to the first ';' as mUser and the rest, ';'
// included, as parameters. For "tel:+1555;phone-context=x", mUser is "+1555" and parseParameters
// gets ";phone-context=x".
void Uri::parse(const Data& text)
{
   clearParameters();
   mUser.clear();
   mPassword.clear();
   mHost.clear();
   mPort = 0;
   mEmbeddedHeaders.clear();
   const Data trimmed = ParseText::trim(text);
   const Data::size_type colon = trimmed.find(":");
   // colon 0 means text such as ":alice", whose scheme is empty.
   if (colon == Data::npos || colon == 0)
   {
      throw ParseException(Data("No scheme in URI: ") + trimmed, __FILE__, __LINE__);
   }
   mScheme = trimmed.substr(0, colon);
   for (const char byte : mScheme)
   {
      if (!isSchemeChar(byte))
      {
         throw ParseException(Data("Bad URI scheme: ") + trimmed, __FILE__, __LINE__);
      }
   }
   const Data rest = trimmed.substr(colon + 1);
   if (mScheme.isEqualNoCase("sip") || mScheme.isEqualNoCase("sips"))
   {
      parseSipPart(rest);
      return;
   }
   const Data::size_type semicolon = rest.find(";");
   mUser = rest.substr(0, semicolon);
   if (mUser.empty())
   {
      throw ParseException(Data("Empty URI: ") + trimmed, __FILE__, __LINE__);
   }
   parseParameters(semicolon == Data::npos ? Data() : rest.substr(semicolon));
}

void Uri::parseSipPart(const Data& text)
{
   const Data::size_type question = text.find("?");
   const Data beforeHeaders = text.substr(0, question);
   if (question != Data::npos)
   {
      mEmbeddedHeaders = text.substr(question + 1);
   }
   const Data::size_type at = beforeHeaders.find("@");
   Data hostPart = beforeHeaders;
   // Without '@' the whole text is host, port and parameters, and mUser stays empty.
   if (at != Data::npos)
   {
      const Data userInfo = beforeHeaders.substr(0, at);
      const Data::size_type passwordColon = userInfo.find(":");
      mUser = userInfo.substr(0, passwordColon);
      if (passwordColon != Data::npos)
      {
         mPassword = userInfo.substr(passwordColon + 1);
      }
      hostPart = beforeHeaders.substr(at + 1);
   }
   const Data::size_type semicolon = hostPart.find(";");
   parseHostPort(hostPart.substr(0, semicolon));
   parseParameters(semicolon == Data::npos ? Data() : hostPart.substr(semicolon));
}

// A bracketed host ends at the first ']' and may be followed only by ":port": "[::1]:5060" gives
// host "[::1]" and port 5060, while "[::1]x" throws. Otherwise the first ':' splits host from
// port.
void Uri::parseHostPort(const Data& text)
{
   Data::size_type portColon = Data::npos;
   if (!text.empty() && text[0] == '[')
   {
      const Data::size_type close = text.find("]");
      if (close == Data::npos)
      {
         throw ParseException(Data("Unterminated IPv6 reference: ") + text, __FILE__, __LINE__);
      }
      mHost = text.substr(0, close + 1);
      if (close + 1 < text.size())
      {
         if (text[close + 1] != ':')
         {
            throw ParseException(Data("Bad text after IPv6 reference: ") + text, __FILE__, __LINE__);
         }
         portColon = close + 1;
      }
   }
   else
   {
      portColon = text.find(":");
      mHost = text.substr(0, portColon);
   }
   if (mHost.empty())
   {
      throw ParseException(Data("URI without host: ") + text, __FILE__, __LINE__);
   }
   for (const char byte : mHost)
   {
      if (!isHostChar(byte))
      {
         throw ParseException(Data("Bad character in URI host: ") + text, __FILE__, __LINE__);
      }
   }
   // Port 0 stands for no port; encode and getAor leave the port out whenever it is 0, an explicit
   // ":0" included. The bound passed to toUnsigned is 65535.
   mPort = portColon == Data::npos
              ? 0
              : static_cast<int>(ParseText::toUnsigned(text.substr(portColon + 1), 65535, "URI port"));
}

// Scheme, password, parameters and headers are left out; the host goes through
// ParseText::lowercased while the user is kept as given, so user "Alice", host "host" and port
// 5070 give "Alice@host:5070".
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
   // Writes the parts in the order parse reads them, so parse followed by encode keeps user,
   // password, host, port, parameters and headers in place; for other schemes only mUser and the
   // parameters follow the colon.
   const bool sip = mScheme.isEqualNoCase("sip") || mScheme.isEqualNoCase("sips");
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

// Equality is byte-for-byte on the encoded text, so URIs that differ only in the letter case of
// scheme or host compare unequal.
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
