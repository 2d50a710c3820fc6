// How the bridge recognises itself and its PBX in SIP URIs, and the Record-Route entry by which it
// stays on a dialog's path. The comparisons are byte for byte on the host text (no case folding, no
// name resolution) and on the low 16 bits of a port, a missing port counting as 5060.
//
// The Record-Route entry carries no "lr": a phone then strict-routes its in-dialog requests, putting
// this URI in the Request-URI and the real target in the last Route value.
//     <sip:TarvokSBC@boundIp:boundPort;user=proxy;tnlid=uniqueId>
#pragma once

#include <cstdint>

#include "resip/rutil/Data.h"
#include "resip/sip/NameAddr.h"
#include "resip/sip/Parameter.h"
#include "resip/sip/Uri.h"

namespace ovt
{

// The key of the "tnlid" URI parameter of the bridge's Record-Route entry.
extern const resip::ExtensionParameter p_tnlid;

struct BridgeIdentity
{
   // The local transport's address and port (0: none known, taken as 5060).
   resip::Data boundIp;
   std::uint16_t boundPort = 0;
   resip::Data uniqueId;
   bool pbxSet = false;
   resip::Data pbxSipIp;
   // 0: the PBX's URI carries no port.
   std::uint16_t pbxSipPort = 0;

   bool namesBridge(const resip::Uri& uri) const;
   bool namesPbx(const resip::Uri& uri) const;
   // The URI is the value of the bridge's own Record-Route entry: it names the bridge, with the
   // proxy user and this bridge's "tnlid". Only such a Request-URI came from strict routing.
   bool isOwnRecordRoute(const resip::Uri& uri) const;
   // Host and port become the PBX's; user and parameters stay.
   void pointAtPbx(resip::Uri& uri) const;
   resip::NameAddr recordRoute() const;
};

}  // namespace ovt
