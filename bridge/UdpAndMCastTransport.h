// The bridge's one SIP transport toward the phones: the SIP library's UDP transport that also joins
// the SIP multicast group 224.0.1.75 on every IPv4 interface, and keeps the address and port under
// which the phones know the bridge (its Record-Route entry, and the test whether a URI names it).
// Bound to one interface's address, it also listens on a second socket bound to the group itself,
// since Linux gives group datagrams to no socket bound to a unicast address.
#pragma once

#include <cstdint>
#include <memory>

#include "bridge/MulticastGroupSocket.h"

#include "resip/Data.h"
#include "resip/SipStack.h"
#include "resip/UdpTransport.h"

class UdpAndMCastTransport : public resip::UdpTransport
{
 public:
   // Creates and binds the socket (throws the library's exception when it cannot), then detects the
   // bound address and joins the multicast group.
   UdpAndMCastTransport(resip::SipStack& stack, const resip::Data& interfaceText, int port);
   ~UdpAndMCastTransport() override;

   // The group's datagrams are read and handled as if they had come on the transport's own socket.
   void buildFdSet(resip::FdSet& fdset) override;
   void process(resip::FdSet& fdset) override;
   using resip::UdpTransport::process;

   // Sets boundIp/boundPort; true when boundIp is a real address (not empty, not "0.0.0.0").
   bool detectBoundAddress();
   // Joins 224.0.1.75 on every IPv4 interface; returns `joined`.
   bool joinMulticast();

   // "0.0.0.0" while no better address is known.
   resip::Data boundIp;
   // Host order.
   std::uint16_t boundPort = 0;
   // At least one join has ever succeeded.
   bool joined = false;

 private:
   // Only while the transport is bound to one interface's address and the group could be joined there.
   std::unique_ptr<MulticastGroupSocket> groupListener;
};
