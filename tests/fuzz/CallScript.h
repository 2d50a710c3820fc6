// The script that BridgeCallFuzzer plays to a bridge: records, each opened by a line of its own that
// starts with "@@ " and names what happens; a record that carries bytes has them on the lines after,
// up to the next record's line (the line end before that line is the bytes' last character):
//
//   @@ A           a datagram from phone A (127.0.0.20:5062) to the bridge's SIP port
//   @@ B           a datagram from phone B (127.0.0.21:5064)
//   @@ T           a "Sip0" packet from the tunnel: the tag, then the bytes (a SIP message)
//   @@ P           a packet from the tunnel as the bytes stand, tag included
//   @@ DOWN        the tunnel is lost
//   @@ UP          the tunnel is back
//   @@ WAIT <ms>   that much time passes, so the SIP stack's timers fire (at most 64 s a record)
//
// A line that names nothing known is a record that does nothing, so mutations stay scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz
{

struct CallRecord
{
   enum Kind
   {
      FromPhoneA,
      FromPhoneB,
      TunnelSip,
      TunnelPacket,
      TunnelDown,
      TunnelUp,
      Wait,
      Nothing
   };
   Kind kind = Nothing;
   std::string bytes;
   std::uint32_t waitMs = 0;
};

// The records of the input, at most `mostRecords` of them; the rest of a longer input is ignored.
// An input that does not start with a record line holds none.
std::vector<CallRecord> readCallScript(const char* text, std::size_t size, std::size_t mostRecords);

}  // namespace fuzz
