#!/usr/bin/python3
"""A phone calls while the tunnel is down: the bridge answers 480 "Tunnel is not connected", and that
answer ends the call session the INVITE opened, with its media mapping, at once; the next failed
reconnection finds no such session and sends the phone nothing more for that call."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bridge"))

import sbc_harness  # noqa: E402
from sbc_harness import BridgeTest, free_even_port, free_port, bridge_section, phone_request, phone_sdp  # noqa: E402

LOST_LINE = "Tunnel disconnected. Terminating all active calls."


class PhoneCallsWhileTunnelIsDown(BridgeTest):
    def test_refused_invite_leaves_no_session_behind(self):
        server = self.start_server()
        sip_port = free_port()
        bridge = ("127.0.0.1", sip_port)
        # Reconnection attempts every few seconds, each refused while the server holds its port.
        sbc = self.start_sbc([("A", bridge_section("A", server.port, sip_port))], general={"ReconnectInterval": "2"})
        sbc.wait_sip_port(sip_port)
        server.wait_event(lambda e: e["event"] == "packet" and e["tag"] == "YSMA", 10, "the first packet")
        server.command("refuse")
        server.command("close")
        sbc.wait_log(LOST_LINE)

        phone = self.udp_phone()
        phone.send(phone_request("INVITE", bridge, phone.port, "while-down", body=phone_sdp(free_even_port())), bridge)
        phone.expect("SIP/2.0 480 Tunnel is not connected\r\n", "while-down")
        losses = sbc.log().count(LOST_LINE)
        sbc.wait_log(re.compile(r"(%s[\s\S]*){%d}" % (re.escape(LOST_LINE), losses + 1)), seconds=10)

        log = sbc.log()
        opened = log.index("New CallSession created: SIP Call-ID = while-down")
        self.assertIn("Call session ID while-down is removed from map", log[opened:])
        added = re.findall(r"\[RTPMap\] \{RS:\d+\}Media connection mapping \[(.*)\] is added", log)
        removed = re.findall(r"\[RTPMap\] \{RS:\d+\}Media connection mapping \[(.*)\] is removed", log)
        self.assertEqual(1, len(added))
        self.assertEqual(added, removed)
        self.assertNotIn("Terminating call session while-down", log)
        # (The 480 itself is repeated by the stack until an ACK comes; this phone sends none.)
        later = [data for data, _ in phone.collect(1) if not data.startswith(b"SIP/2.0 480 Tunnel is not connected")]
        self.assertEqual([], later)


if __name__ == "__main__":
    sbc_harness.main()
