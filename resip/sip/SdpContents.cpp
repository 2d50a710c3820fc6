// Reading SDP bodies; see SdpContents.h. Every line is "<letter>=<text>", v= first; lines before
// the first m= describe the session, the rest the medium above them.
#include "resip/sip/SdpContents.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "resip/rutil/DataStream.h"
#include "resip/rutil/ParseText.h"

namespace resip
{

namespace
{
// Bounds on what one body may hold; real offers have a handful of each.
const std::size_t kMaxLines = 1024;
// parse checks this before adding each medium, so the 65th m= line throws.
const std::size_t kMaxMedia = 64;

// A line is kept as an offset and length into the body, so no text is copied.
struct Line
{
   Data::size_type offset;
   Data::size_type length;
};

// Where each line is; the line ends (LF or CRLF) are not part of it.
std::vector<Line> bodyLines(const Data& body)
{
   std::vector<Line> lines;
   lines.reserve(16);
   Data::size_type position = 0;
   while (position < body.size())
   {
      const Data::size_type newline = ParseText::findIn(body, '\n', position, body.size());
      const Data::size_type end = newline == Data::npos ? body.size() : newline;
      // The end > position test covers an empty line, where end - 1 would read before position.
      // For "v=0\r\n", end is 3, contentEnd drops the CR, and the line is offset 0, length 3.
      const Data::size_type contentEnd = (end > position && body[end - 1] == '\r') ? end - 1 : end;
      lines.push_back(Line{position, contentEnd - position});
      // A final '\n' ends the loop without adding an empty line. Two newlines in a row give an
      // empty line, which parse skips.
      position = end + 1;
      // The check comes after the push, so 1024 lines pass and the 1025th throws.
      if (lines.size() > kMaxLines)
      {
         throw ParseException("SDP body has too many lines", __FILE__, __LINE__);
      }
   }
   return lines;
}

// <media> <port>[/<number of ports>] <proto> <fmt> ..., read onto the end of `media`.
SdpContents::Session::Medium& addMedium(std::string_view text, std::list<SdpContents::Session::Medium>& media)
{
   std::vector<std::string_view> nonEmpty = ParseText::splitOutsideQuotes(text, ' ');
   // Dropping empty words lets repeated blanks through: "audio  49170 RTP/AVP 0" still gives four
   // words.
   nonEmpty.erase(std::remove_if(nonEmpty.begin(), nonEmpty.end(), [](std::string_view word) { return word.empty(); }),
                  nonEmpty.end());
   if (nonEmpty.size() < 3)
   {
      throw ParseException(Data("Bad SDP media line: ") + ParseText::copy(text), __FILE__, __LINE__);
   }
   const std::string_view portText = nonEmpty[1];
   const std::size_t slash = portText.find('/');
   // For "49170/2", port is 49170 and count is 2. Without a slash, substr(0, npos) takes the whole
   // word and count stays 1.
   const unsigned long port = ParseText::toUnsigned(portText.substr(0, slash), 65535, "SDP media port");
   const unsigned long count = slash == std::string_view::npos
                                  ? 1
                                  : ParseText::toUnsigned(portText.substr(slash + 1), 65535, "SDP port count");
   SdpContents::Session::Medium& medium =
      media.emplace_back(ParseText::copy(nonEmpty[0]), port, count, ParseText::copy(nonEmpty[2]));
   // Words from index 3 on are formats, so "audio 49170 RTP/AVP 0 8" adds "0" and "8".
   for (std::size_t i = 3; i < nonEmpty.size(); ++i)
   {
      medium.addFormat(ParseText::copy(nonEmpty[i]));
   }
   // The reference stays valid after later media are added, because list elements never move.
   return medium;
}

void parseAttribute(std::string_view text, AttributeHelper& attributes)
{
   // Only the first colon splits. "rtpmap:0 PCMU/8000" gives key "rtpmap" and value "0 PCMU/8000",
   // and "sendrecv" gives the key with an empty value.
   const std::size_t colon = text.find(':');
   Data key = ParseText::copy(text.substr(0, colon));
   if (key.empty())
   {
      throw ParseException("SDP attribute without a name", __FILE__, __LINE__);
   }
   attributes.addAttribute(std::move(key),
                           colon == std::string_view::npos ? Data() : ParseText::copy(text.substr(colon + 1)));
}
}  // namespace

SdpContents::SdpContents() : Contents(getStaticType()) {}

// body has been moved into mRaw, so parse must read mRaw. mRaw is kept so an unchanged body can go
// out byte for byte.
SdpContents::SdpContents(Data body, const Mime& type) : Contents(type), mRaw(std::move(body)) { parse(mRaw); }

const Mime& SdpContents::getStaticType()
{
   static const Mime kType("application", "sdp");
   return kType;
}

SdpContents::Session& SdpContents::session()
{
   // Asking for the mutable session is enough to mark the body changed, even if nothing is then
   // altered.
   mModified = true;
   return mSession;
}

Data SdpContents::getBodyData() const
{
   // A default-built SdpContents has an empty mRaw, so it is always encoded from mSession.
   if (!mModified && !mRaw.empty())
   {
      return mRaw;
   }
   Data text;
   {
      // The inner scope ends the stream before text is returned.
      DataStream stream(text);
      mSession.encode(stream);
   }
   return text;
}

void SdpContents::parse(const Data& body)
{
   Session& session = mSession;
   // medium stays null until the first m= line. From then on every line belongs to the latest
   // medium, so an o= line after an m= line lands in that medium's mOtherLines.
   Session::Medium* medium = nullptr;
   bool first = true;
   // RFC 4566 §5: o= is no more optional than v=; without it the body would be written back with an
   // origin of nothing, which no reader takes.
   bool origin = false;
   for (const Line& place : bodyLines(body))
   {
      // Empty lines are skipped, for example those from "\n\n".
      if (place.length == 0)
      {
         continue;
      }
      const char kind = body[place.offset];
      // Each line needs a letter followed by '='. "x" alone and "1=a" both throw.
      if (place.length < 2 || body[place.offset + 1] != '=' ||
          !((kind >= 'a' && kind <= 'z') || (kind >= 'A' && kind <= 'Z')))
      {
         throw ParseException(Data("Bad SDP line: ") + body.substr(place.offset, place.length), __FILE__, __LINE__);
      }
      const std::string_view value = ParseText::view(body, place.offset + 2, place.offset + place.length);
      const auto copy = [&value] { return ParseText::copy(value); };
      // The lambdas copy only when called. line() keeps the "x=" prefix, so unnamed kinds are
      // written back whole.
      const auto line = [&body, &place] { return body.substr(place.offset, place.length); };
      if (first)
      {
         if (kind != 'v')
         {
            throw ParseException("SDP body does not start with v=", __FILE__, __LINE__);
         }
         // The first non-empty line must be v=, and its number is bounded by 0xffff.
         session.mVersion = static_cast<int>(ParseText::toUnsigned(ParseText::trimmed(value), 0xffff, "SDP version"));
         first = false;
         continue;
      }
      if (kind == 'm')
      {
         if (session.mMedia.size() >= kMaxMedia)
         {
            throw ParseException("SDP body has too many media", __FILE__, __LINE__);
         }
         medium = &addMedium(value, session.mMedia);
         medium->mSession = &session;
         continue;
      }
      if (medium)
      {
         switch (kind)
         {
            case 'i': medium->mInformation = copy(); break;
            case 'c':
            {
               Session::Connection connection;
               connection.parse(value);
               medium->mConnections.push_back(connection);
               break;
            }
            case 'b': medium->mBandwidths.push_back(copy()); break;
            case 'k': medium->mEncryption = copy(); break;
            case 'a': parseAttribute(value, medium->mAttributes); break;
            default: medium->mOtherLines.push_back(line()); break;
         }
         continue;
      }
      switch (kind)
      {
         case 'o':
            session.mOrigin.parse(value);
            origin = true;
            break;
         case 's': session.mName = copy(); break;
         case 'i': session.mInformation = copy(); break;
         case 'u': session.mUri = copy(); break;
         case 'e': session.mEmails.push_back(copy()); break;
         case 'p': session.mPhones.push_back(copy()); break;
         case 'c': session.mConnection.parse(value); break;
         case 'b': session.mBandwidths.push_back(copy()); break;
         // Each t= line starts a Time, and each r= line joins the latest one. An r= line before
         // any t= line throws.
         case 't': session.mTimes.push_back(Session::Time{copy(), {}}); break;
         case 'r':
            if (session.mTimes.empty())
            {
               throw ParseException("SDP r= line without t=", __FILE__, __LINE__);
            }
            session.mTimes.back().repeats.push_back(copy());
            break;
         case 'z': session.mTimezones = copy(); break;
         case 'k': session.mEncryption = copy(); break;
         case 'a': parseAttribute(value, session.mAttributes); break;
         default: session.mOtherLines.push_back(line()); break;
      }
   }
   // first is still true when no line had content, for example for "" or "\r\n".
   if (first)
   {
      throw ParseException("Empty SDP body", __FILE__, __LINE__);
   }
   // origin is set only by an o= line before the first m= line.
   if (!origin)
   {
      throw ParseException("SDP body has no o= line", __FILE__, __LINE__);
   }
}

}  // namespace resip
