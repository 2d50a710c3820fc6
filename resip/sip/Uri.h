// A SIP URI:  scheme ":" [user [":" password] "@"] host [":" port] *(";" param) ["?" headers]
// The host is kept as written (an IPv6 reference keeps its brackets); port 0 means "no port".
// Other schemes (tel:, ...) keep everything after the colon as the user part with its parameters.
#pragma once

#include "resip/sip/ParserCategory.h"

namespace resip
{

class Uri : public ParserCategory
{
 public:
   Uri() = default;
   // Parses the text; throws ParseException when it is not a URI.
   explicit Uri(const Data& text);

   Data& scheme() { return mScheme; }
   const Data& scheme() const { return mScheme; }
   Data& user() { return mUser; }
   const Data& user() const { return mUser; }
   Data& password() { return mPassword; }
   const Data& password() const { return mPassword; }
   Data& host() { return mHost; }
   const Data& host() const { return mHost; }
   int& port() { return mPort; }
   int port() const { return mPort; }
   // The embedded headers after '?', as written.
   Data& embedded() { return mEmbeddedHeaders; }
   const Data& embedded() const { return mEmbeddedHeaders; }
   bool hasEmbedded() const { return !mEmbeddedHeaders.empty(); }

   // "user@host[:port]" with the host in lower case ("host[:port]" without a user).
   Data getAor() const;

   void parse(const Data& text);
   // Parses the bytes [first, last) of `text`.
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const;

   bool operator==(const Uri& other) const;
   bool operator!=(const Uri& other) const { return !(*this == other); }

 private:
   void parseSipPart(const Data& text, Data::size_type first, Data::size_type last);
   // host[:port] in [first, last) of `text`.
   void parseHostPort(const Data& text, Data::size_type first, Data::size_type last);

   Data mScheme{"sip"};
   Data mUser;
   Data mPassword;
   Data mHost;
   int mPort = 0;
   Data mEmbeddedHeaders;
};

EncodeStream& operator<<(EncodeStream& stream, const Uri& uri);

}  // namespace resip
