#!/usr/bin/python3
"""Packets from the tunnel by their tags: a forward loopback ("FWLP") makes a phone's SDP name its local
partner instead of the bridge; "PLBK", short, malformed and unknown packets are logged and dropped, and
the tunnel goes on working."""

import socket
import struct

import sbc_harness
from sbc_harness import LOOPBACK, BridgeTest, free_even_port, phone_request, sdp_address, wait_for

PBX_FIRST_MEDIA = (LOOPBACK, 40000)  # the media address the test PBX names in its first call


def key_text(address):
    """The bridge's key text of an IPv4 socket address: the packed 64-bit value in hexadecimal."""
    ip, port = address
    return "%x" % struct.unpack("<Q", b"\x02\x00" + struct.pack(">H", port) + socket.inet_aton(ip))[0]


class PacketTags(BridgeTest):
    def test_forward_loopback_points_the_phone_at_its_partner(self):
        bridge = self.start_bridge()
        partner = (LOOPBACK, free_even_port())
        self.server.command("pbx_loopback", tag="FWLP", first="%s:%d" % partner, second="%s:%d" % PBX_FIRST_MEDIA)
        self.sbc.wait_log("Forward loopback registered for key %s: %s:%d <=> %s:%d\n"
                          % ((key_text(PBX_FIRST_MEDIA),) + PBX_FIRST_MEDIA + partner))
        phone = self.sipp("phone_calls.xml", bridge, variables={"rtp_port": free_even_port()}, extra=["-d", "200"])
        phone.wait()
        self.assertEqual(PBX_FIRST_MEDIA, sdp_address(self.server.sip("out", status=200, cseq="1 INVITE")[0]["text"]))
        self.assertEqual(partner, sdp_address(phone.received("SIP/2.0 200 OK")[0]))

    def test_odd_packets_are_logged_and_the_tunnel_goes_on(self):
        bridge = self.start_bridge()
        cases = [(b"PLBK" + bytes.fromhex("0000138c7f00000100000fa07f000002"),
                  "Loopback: 127.0.0.1:5004 <=> 127.0.0.2:4000\n"),
                 (b"XYZ", "Unknown packet: signature = XYZ\n"),
                 (b"Sip0", "Couldn't build SIP message from tunnel's packet:\nSip0"),
                 (b"RTP0" + bytes.fromhex("07000000"),
                  "Invalid packed RTP at offset 0, total length 4: invalid block size = 7\n"),
                 (b"FWLP" + bytes.fromhex("02000fa07f0000"), None),
                 (b"PLBK\x02", None)]
        for packet, line in cases:
            self.server.command("send", hex=packet.hex())
            if line is not None:
                self.sbc.wait_log(line)
        # Still connected and relaying: a phone's request crosses and is answered.
        phone = self.udp_phone()
        phone.send(phone_request("OPTIONS", bridge, phone.port, "after-odd-packets"), bridge)
        self.server.wait_sip("in", call_id="after-odd-packets")
        answers = phone.collect(5, until=lambda got: got)
        self.assertTrue(answers and answers[0][0].startswith(b"SIP/2.0 200 OK\r\n"), answers)
        self.assertEqual(1, len(self.server.find(lambda e: e["event"] == "connected")))
        self.assertEqual([], self.server.find(lambda e: e["event"] == "closed"))
        wait_for(lambda: self.sbc.process.poll() is None, 1, "the bridge still running")


if __name__ == "__main__":
    sbc_harness.main()
