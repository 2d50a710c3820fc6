// The parts of an SDP session and how a changed session is written; see SdpContents.h.
#include "resip/sip/SdpContents.h"

#include <utility>

#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// Any type other than IP6 is written as "IP4", so encoding always emits one of the two names
// parseAddrType accepts.
const char* addrTypeName(SdpContents::AddrType type) { return type == SdpContents::IP6 ? "IP6" : "IP4"; }

// The match is exact and case-sensitive: "ip4" or "IPX" throws a ParseException that quotes the
// text.
SdpContents::AddrType parseAddrType(std::string_view text)
{
   if (text == "IP4")
   {
      return SdpContents::IP4;
   }
   if (text == "IP6")
   {
      return SdpContents::IP6;
   }
   throw ParseException(Data("Unknown SDP address type: ") + ParseText::copy(text), __FILE__, __LINE__);
}

// The words of `text` between single blanks, into `words`; gives how many there are, which may be
// more than `capacity` (only the first `capacity` are kept).
std::size_t splitBlanks(std::string_view text, std::string_view* words, std::size_t capacity)
{
   // Runs of blanks count as one separator, and leading or trailing blanks make no word. For
   // example, " a  b " gives 2, with "a" and "b". The count keeps growing past capacity, so a
   // caller can reject a line with too many words by comparing the result with its capacity.
   std::size_t count = 0;
   std::size_t position = 0;
   while (position < text.size())
   {
      while (position < text.size() && text[position] == ' ')
      {
         ++position;
      }
      const std::size_t start = position;
      while (position < text.size() && text[position] != ' ')
      {
         ++position;
      }
      // This is false only when trailing blanks ran to the end of the text, so no empty word is
      // ever recorded.
      if (position > start)
      {
         if (count < capacity)
         {
            words[count] = text.substr(start, position - start);
         }
         ++count;
      }
   }
   return count;
}

// Writes one "kind=value" line per entry, in vector order. Unlike writeIfSet, an empty entry still
// produces a bare "kind=" line.
void writeLines(EncodeStream& stream, char kind, const std::vector<Data>& values)
{
   for (const Data& value : values)
   {
      stream << kind << '=' << value << "\r\n";
   }
}

// An empty value leaves out the whole line, so an optional field that was never set (such as i=,
// u=, k= or z=) writes nothing.
void writeIfSet(EncodeStream& stream, char kind, const Data& value)
{
   if (!value.empty())
   {
      stream << kind << '=' << value << "\r\n";
   }
}

// Each line is written as stored, with only CRLF added, so it must already carry its own "x="
// prefix.
void writeRawLines(EncodeStream& stream, const std::vector<Data>& lines)
{
   for (const Data& line : lines)
   {
      stream << line << "\r\n";
   }
}
}  // namespace

bool AttributeHelper::exists(const Data& key) const
{
   for (const Attribute& attribute : mAttributes)
   {
      if (attribute.key == key)
      {
         return true;
      }
   }
   return false;
}

// Gives every value stored under the key, in insertion order and with duplicates kept. A flag
// attribute contributes an empty Data, and an absent key gives an empty list.
std::list<Data> AttributeHelper::getValues(const Data& key) const
{
   std::list<Data> values;
   for (const Attribute& attribute : mAttributes)
   {
      if (attribute.key == key)
      {
         values.push_back(attribute.value);
      }
   }
   return values;
}

void AttributeHelper::addAttribute(const Data& key, const Data& value)
{
   // An empty value makes a flag attribute, written as "a=key" with no colon. So "a=sendrecv"
   // round-trips, but a value given as explicitly empty loses its colon on encode.
   mAttributes.push_back(Attribute{key, value, !value.empty()});
}

void AttributeHelper::addAttribute(Data&& key, Data&& value)
{
   if (mAttributes.empty())
   {
      mAttributes.reserve(8);  // a medium's usual rtpmap, fmtp, ptime and direction lines in one go
   }
   // Taken before the move, because after it the moved-from value can no longer say whether it was
   // empty.
   const bool hasValue = !value.empty();
   mAttributes.push_back(Attribute{std::move(key), std::move(value), hasValue});
}

void AttributeHelper::clearAttribute(const Data& key)
{
   for (auto it = mAttributes.begin(); it != mAttributes.end();)
   {
      // erase returns the element after the removed one, so removing while iterating skips
      // nothing. Every attribute with the key goes, and the rest keep their order.
      it = it->key == key ? mAttributes.erase(it) : it + 1;
   }
}

void AttributeHelper::encode(EncodeStream& stream) const
{
   for (const Attribute& attribute : mAttributes)
   {
      stream << "a=" << attribute.key;
      if (attribute.hasValue)
      {
         stream << ':' << attribute.value;
      }
      stream << "\r\n";
   }
}

// Host and type are set together, so encode never pairs an address with a stale type.
void SdpContents::Session::Origin::setAddress(const Data& host, AddrType type)
{
   mAddress = host;
   mAddrType = type;
}

// <username> <sess-id> <sess-version> IN <addrtype> <address>
void SdpContents::Session::Origin::parse(std::string_view text)
{
   std::string_view words[6];
   if (splitBlanks(text, words, 6) != 6 || words[3] != "IN")
   {
      throw ParseException(Data("Bad SDP origin: ") + ParseText::copy(text), __FILE__, __LINE__);
   }
   // The address type is read first, so an unknown type throws before any field of the origin
   // changes.
   mAddrType = parseAddrType(words[4]);
   mUser = ParseText::copy(words[0]);
   mSessionId = ParseText::copy(words[1]);
   mVersion = ParseText::copy(words[2]);
   mAddress = ParseText::copy(words[5]);
}

void SdpContents::Session::Origin::encode(EncodeStream& stream) const
{
   // Fields are joined by single blanks, so extra blanks in the received line are not kept.
   stream << "o=" << mUser << ' ' << mSessionId << ' ' << mVersion << " IN " << addrTypeName(mAddrType) << ' '
          << mAddress << "\r\n";
}

SdpContents::Session::Connection::Connection(AddrType type, const Data& address, unsigned long ttl)
   : mAddrType(type), mAddress(address), mTtl(ttl)
{
}

void SdpContents::Session::Connection::setAddress(const Data& host, AddrType type)
{
   mAddress = host;
   mAddrType = type;
}

// IN <addrtype> <address>[/<ttl>][/<number of addresses>]
void SdpContents::Session::Connection::parse(std::string_view text)
{
   std::string_view words[3];
   if (splitBlanks(text, words, 3) != 3 || words[0] != "IN")
   {
      throw ParseException(Data("Bad SDP connection: ") + ParseText::copy(text), __FILE__, __LINE__);
   }
   mAddrType = parseAddrType(words[1]);
   const std::vector<std::string_view> parts = ParseText::splitOutsideQuotes(words[2], '/');
   // More than two slashes, or nothing before the first slash, throws.
   if (parts.size() > 3 || parts[0].empty())
   {
      throw ParseException(Data("Bad SDP connection address: ") + ParseText::copy(text), __FILE__, __LINE__);
   }
   mAddress = ParseText::copy(parts[0]);
   // toUnsigned caps the TTL at 255 and the count at 65535. A missing part leaves 0, which encode
   // treats as absent, so a received "/0" is not written back.
   mTtl = parts.size() > 1 ? ParseText::toUnsigned(parts[1], 255, "SDP connection TTL") : 0;
   mNumberOfAddresses = parts.size() > 2 ? ParseText::toUnsigned(parts[2], 65535, "SDP address count") : 0;
}

void SdpContents::Session::Connection::encode(EncodeStream& stream) const
{
   stream << "c=IN " << addrTypeName(mAddrType) << ' ' << mAddress;
   if (mTtl != 0)
   {
      stream << '/' << mTtl;
   }
   if (mNumberOfAddresses != 0)
   {
      stream << '/' << mNumberOfAddresses;
   }
   stream << "\r\n";
}

SdpContents::Session::Medium::Medium(const Data& name, unsigned long port, unsigned long multicast,
                                     const Data& protocol)
   : mName(name), mPort(port), mMulticast(multicast), mProtocol(protocol)
{
}

// A copy belongs to no session until one adopts it; assignment keeps the session it had.
SdpContents::Session::Medium::Medium(const Medium& other) { copyFields(other); }

SdpContents::Session::Medium& SdpContents::Session::Medium::operator=(const Medium& other)
{
   if (this != &other)
   {
      copyFields(other);
   }
   return *this;
}

// Every field except mSession is copied, so a copy or assignment never makes a medium point at
// another medium's session.
void SdpContents::Session::Medium::copyFields(const Medium& other)
{
   mName = other.mName;
   mPort = other.mPort;
   mMulticast = other.mMulticast;
   mProtocol = other.mProtocol;
   mFormats = other.mFormats;
   mInformation = other.mInformation;
   mConnections = other.mConnections;
   mBandwidths = other.mBandwidths;
   mEncryption = other.mEncryption;
   mAttributes = other.mAttributes;
   mOtherLines = other.mOtherLines;
}

// A medium without its own c= lines inherits the session's connection as a one-element list. A
// medium no session has adopted (mSession null) gives only its own lines.
std::list<SdpContents::Session::Connection> SdpContents::Session::Medium::getConnections() const
{
   if (mConnections.empty() && mSession && mSession->isConnection())
   {
      return std::list<Connection>(1, mSession->connection());
   }
   return mConnections;
}

void SdpContents::Session::Medium::encode(EncodeStream& stream) const
{
   stream << "m=" << mName << ' ' << mPort;
   // The port count is written only when above 1, so a count of 0 or 1 encodes as the bare port.
   if (mMulticast > 1)
   {
      stream << '/' << mMulticast;
   }
   stream << ' ' << mProtocol;
   for (const Data& format : mFormats)
   {
      stream << ' ' << format;
   }
   stream << "\r\n";
   writeIfSet(stream, 'i', mInformation);
   for (const Connection& connection : mConnections)
   {
      connection.encode(stream);
   }
   writeLines(stream, 'b', mBandwidths);
   writeIfSet(stream, 'k', mEncryption);
   mAttributes.encode(stream);
   writeRawLines(stream, mOtherLines);
}

// Members are default-constructed first, then filled by assignment, which also adopts the copied
// media.
SdpContents::Session::Session(const Session& other) { *this = other; }

SdpContents::Session& SdpContents::Session::operator=(const Session& other)
{
   if (this == &other)
   {
      return *this;
   }
   mVersion = other.mVersion;
   mOrigin = other.mOrigin;
   mName = other.mName;
   mInformation = other.mInformation;
   mUri = other.mUri;
   mEmails = other.mEmails;
   mPhones = other.mPhones;
   mConnection = other.mConnection;
   mBandwidths = other.mBandwidths;
   mTimes = other.mTimes;
   mTimezones = other.mTimezones;
   mEncryption = other.mEncryption;
   mAttributes = other.mAttributes;
   mOtherLines = other.mOtherLines;
   mMedia = other.mMedia;
   // Copied media carry no session pointer, so this must follow the copy. Without it, their
   // getConnections could not fall back to this session's c= line.
   adoptMedia();
   return *this;
}

void SdpContents::Session::adoptMedia()
{
   for (Medium& medium : mMedia)
   {
      medium.mSession = this;
   }
}

void SdpContents::Session::addMedium(const Medium& medium)
{
   mMedia.push_back(medium);
   // push_back may reallocate mMedia, but each mSession points at the session, not at a medium, so
   // the other media's pointers stay valid.
   mMedia.back().mSession = this;
}

void SdpContents::Session::encode(EncodeStream& stream) const
{
   // Lines are written in SDP's fixed order: v, o, s, i, u, e, p, c, b, t with its r lines, z, k,
   // a, then unknown lines, then each medium with its own lines.
   stream << "v=" << mVersion << "\r\n";
   mOrigin.encode(stream);
   stream << "s=" << mName << "\r\n";
   writeIfSet(stream, 'i', mInformation);
   writeIfSet(stream, 'u', mUri);
   writeLines(stream, 'e', mEmails);
   writeLines(stream, 'p', mPhones);
   if (isConnection())
   {
      mConnection.encode(stream);
   }
   writeLines(stream, 'b', mBandwidths);
   if (mTimes.empty())
   {
      // SDP requires at least one t= line, so a session with no stored times is written as
      // unbounded ("t=0 0").
      stream << "t=0 0\r\n";
   }
   for (const Time& time : mTimes)
   {
      stream << "t=" << time.value << "\r\n";
      writeLines(stream, 'r', time.repeats);
   }
   writeIfSet(stream, 'z', mTimezones);
   writeIfSet(stream, 'k', mEncryption);
   mAttributes.encode(stream);
   writeRawLines(stream, mOtherLines);
   for (const Medium& medium : mMedia)
   {
      medium.encode(stream);
   }
}

}  // namespace resip
