/*
 * Builds and maintains the tunnel's connection points. A text such as "host" or "host:port"
 * becomes a name point, or a numeric point when the host is an IPv4 literal. The primary point
 * gets priority 1 and each further point a step of 1000 after the last. Ports are read by a
 * wrap-around decimal parser and folded into 0..65535. recordFailure and failoverDue share the
 * point's attempts and firstFailure fields: the first records a failure, the second reports when
 * the interval since the first failure has run out.
 */
#include "tunnel/dns/ConnectionPoint.h"

#include <cstdio>

#include "resip/rutil/DnsUtil.h"

namespace ovt
{

namespace
{
// The runtime's atoi, without its undefined behaviour on overflow: leading blanks, a sign and
// decimal digits; the value wraps modulo 2^32 like the 32-bit sum it stands for.
std::int32_t portNumber(const resip::Data& text)
{
   // Skips spaces and the characters tab through carriage return, as isspace does in the C locale.
   std::size_t i = 0;
   while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
   {
      ++i;
   }
   bool negative = false;
   if (i < text.size() && (text[i] == '+' || text[i] == '-'))
   {
      negative = text[i] == '-';
      ++i;
   }
   std::uint32_t value = 0;
   // Stops at the first non-digit, so "80abc" reads as 80, and "abc" or an empty text reads as 0.
   for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
   {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
   }
   // Negating in unsigned arithmetic avoids signed overflow: "-5" yields -5, which portModulo65536
   // then turns into 65531.
   return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// Keeps the low 16 bits of the two's-complement value, so 70000 becomes 4464 and -1 becomes 65535.
int portModulo65536(std::int32_t port) { return static_cast<int>(static_cast<std::uint32_t>(port) & 0xFFFF); }
}  // namespace

ConnectionPoint ConnectionPoint::fromText(const resip::Data& text, std::int32_t priority)
{
   ConnectionPoint point;
   // Only the first colon splits the text, so everything after it goes to the port parser.
   const resip::Data::size_type colon = text.find(":");
   int port = 0;
   if (colon == resip::Data::npos)
   {
      point.text = text;
   }
   else
   {
      point.text = text.substr(0, colon);
      port = portModulo65536(portNumber(text.substr(colon + 1)));
   }
   // A name point has no address yet; only the port part means anything until the name is
   // resolved.
   point.address = resip::Tuple(resip::Data("0.0.0.0"), port, resip::V4, resip::UNKNOWN_TRANSPORT);
   point.priority = priority;
   point.numeric = false;
   return point;
}

ConnectionPoint ConnectionPoint::fromAddress(const resip::Tuple& address, std::int32_t priority)
{
   ConnectionPoint point;
   point.address = address;
   point.priority = priority;
   point.numeric = true;
   char port[16];
   std::snprintf(port, sizeof(port), "%u", static_cast<unsigned>(address.getPort()));
   point.text = address.presentationFormat() + ":" + port;
   return point;
}

ConnectionPoint primaryConnectionPoint(const resip::Data& fqdn, const resip::Tuple& remoteAddress)
{
   if (fqdn.empty())
   {
      return ConnectionPoint::fromAddress(remoteAddress, 1);
   }
   resip::Data text = fqdn;
   if (remoteAddress.getPort() > 0)
   {
      char port[16];
      std::snprintf(port, sizeof(port), ":%u", static_cast<unsigned>(remoteAddress.getPort()));
      text += port;
   }
   return ConnectionPoint::fromText(text, 1);
}

void appendSecondaryPoints(std::vector<ConnectionPoint>& points, const std::vector<resip::Data>& texts)
{
   // The priority steps by 1000 for every text, including texts that produce a name point.
   std::int32_t priority = 1000;
   for (const resip::Data& text : texts)
   {
      const resip::Data::size_type colon = text.find(":");
      if (colon == resip::Data::npos)
      {
         points.push_back(ConnectionPoint::fromText(text, priority));
      }
      else
      {
         const resip::Data host = text.substr(0, colon);
         const std::int32_t port = portNumber(text.substr(colon + 1));
         if (resip::DnsUtil::isIpAddress(host))
         {
            const resip::Tuple address(host, portModulo65536(port), resip::V4, resip::UNKNOWN_TRANSPORT);
            points.push_back(ConnectionPoint::fromAddress(address, priority));
         }
         else
         {
            // The whole text is passed, so fromText splits the host and port again itself.
            points.push_back(ConnectionPoint::fromText(text, priority));
         }
      }
      priority += 1000;
   }
}

void recordFailure(ConnectionPoint& point, std::uint64_t nowSeconds)
{
   ++point.attempts;
   if (point.firstFailure == 0)
   {
      point.firstFailure = nowSeconds;
   }
}

bool failoverDue(const ConnectionPoint& point, std::uint64_t nowSeconds, std::uint32_t failoverInterval)
{
   // Example: a first failure at 100 with an interval of 60 becomes due at 160. A point with no
   // recorded failure is never due.
   return point.firstFailure != 0 && nowSeconds - point.firstFailure >= std::uint64_t{failoverInterval};
}

}  // namespace ovt
