// A name-address (From, To, Contact, Route, Record-Route, Refer-To):
//    [display name] "<" URI ">" *(";" param)      or      URI *(";" param)
// In the second form the parameters belong to the header, not to the URI. It is always written
// back in angle brackets. A Contact of "*" is kept as such.
#pragma once

#include "resip/sip/Uri.h"

namespace resip
{

class NameAddr : public ParserCategory
{
 public:
   NameAddr() = default;
   explicit NameAddr(const Uri& uri) : mUri(uri) {}
   // Parses the text; throws ParseException when it is not a name-address.
   explicit NameAddr(const Data& text);

   Uri& uri() { return mUri; }
   const Uri& uri() const { return mUri; }
   // The display name as written between its quotes (escapes kept). It is written back quoted
   // when it came quoted or holds anything but tokens and blanks.
   Data& displayName() { return mDisplayName; }
   const Data& displayName() const { return mDisplayName; }
   bool isAllContacts() const { return mAllContacts; }
   void setAllContacts() { mAllContacts = true; }

   void parse(const Data& text);
   // Parses the bytes [first, last) of `text`.
   void parse(const Data& text, Data::size_type first, Data::size_type last);
   EncodeStream& encode(EncodeStream& stream) const;

 private:
   Uri mUri;
   Data mDisplayName;
   bool mDisplayQuoted = true;
   bool mAllContacts = false;
};

EncodeStream& operator<<(EncodeStream& stream, const NameAddr& nameAddr);

}  // namespace resip
