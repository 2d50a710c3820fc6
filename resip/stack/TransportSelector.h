// Where the stack's messages go and how they leave: the target of a request (the forced target,
// else a loose-routing top Route, else the Request-URI; port 5060 when none), the target of a
// response (its top Via as received: received/rport), and the hand-over to the transport, which
// owns the parts of a message that only it can know (an empty Via sent-by, an empty Contact
// host). Only UDP is carried, and only to IPv4 addresses: nothing here waits on name look-ups.
#pragma once

#include <memory>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/stack/Transport.h"
#include "resip/sip/Tuple.h"

namespace resip
{

class SipMessage;

class TransportSelector
{
 public:
   explicit TransportSelector(const std::vector<std::unique_ptr<Transport>>& transports);

   // False (and logged) when the request names no IPv4 address to send to.
   static bool requestTarget(const SipMessage& request, Tuple& target);
   // False (and logged) when the response has no top Via with an IPv4 address.
   static bool responseTarget(const SipMessage& response, Tuple& target);

   // Fills in the transport's parts, encodes and sends; returns the bytes (empty when no
   // transport could take them).
   Data transmit(SipMessage& message, const Tuple& target, const Data& tid);
   void retransmit(const Data& bytes, const Tuple& target, const Data& tid);

 private:
   Transport* findTransport() const;
   // The local address a datagram to the target leaves from, for a transport bound to any address.
   static Data sourceAddressFor(const Transport& transport, const Tuple& target);
   static void fillInTransportParts(SipMessage& message, const Transport& transport, const Tuple& target);

   const std::vector<std::unique_ptr<Transport>>& mTransports;
};

}  // namespace resip
