#!/usr/bin/python3
"""Media of a call over the tunnel's UDP channel: until the server's "APDU" token has been echoed the
"RTP0" packets cross the TCP link; once the bridge has acknowledged the channel they cross as bare
datagrams both ways (the PBX echoes them the way they came), and the phone still gets every echo. The
channel belongs to one TCP connection: after the server drops the link and the bridge reconnects, media
crosses over TCP again until a new token is acknowledged."""

import media_calls
import sbc_harness
from media_calls import rtp

ACKNOWLEDGED_LINE = "UDP channel is acknowledged"
ACCEPTED = " is accepted"  # the end of the line that reports the tunnel's TCP connection made


class MediaOverUdpChannel(media_calls.MediaCallTest):
    def crossings(self, start):
        """How the "RTP0" packets since event `start` crossed: (bridge to server over TCP, bridge to
        server as datagrams, server to bridge as datagrams). Datagrams that wait together in the bridge's
        RTP socket share one packet, so the counts say which way media went, not how many datagrams."""
        events = self.server.snapshot()[start:]
        count = lambda name: sum(1 for event in events if event["event"] == name and event["tag"] == "RTP0")
        return count("packet"), count("udp_packet"), count("udp_sent")

    @staticmethod
    def crossed(counts, way):
        """Whether the counts show every packet crossing `way`: "tcp" (framed, echoed framed) or "udp" (as
        datagrams both ways, each echoed by one)."""
        tcp, to_server, from_server = counts
        if way == "tcp":
            return tcp > 0 and to_server == 0 and from_server == 0
        return tcp == 0 and to_server > 0 and from_server == to_server

    def assert_echoed_across(self, media, bridge_media, first_sequence, way):
        """The phone's packets echoed through the bridge, unchanged at the PBX, having crossed the tunnel
        `way` (see crossed). The server's events may trail the echoes a little."""
        start = len(self.server.snapshot())
        sent = self.assert_echoed(media, bridge_media, first_sequence, first_sequence & 0xFF)

        def blocks():
            rtp_events = self.server.find(lambda e: e["event"] == "rtp", start)
            return [block for event in rtp_events for block in event["blocks"]]

        try:
            sbc_harness.wait_for(lambda: self.crossed(self.crossings(start), way) and len(blocks()) >= len(sent), 5,
                                 "the crossings and every block's event")
        except sbc_harness.Failure:
            pass  # told by the assertions below
        self.assertTrue(self.crossed(self.crossings(start), way), "%s, expected %s" % (self.crossings(start), way))
        self.assertEqual([packet.hex() for packet in sent], [block["hex"] for block in blocks()])

    def acknowledge(self, token):
        """The server's "APDU" token over TCP, echoed by datagram; waits until the bridge has sent it back
        over TCP, which it does once the channel is acknowledged."""
        start = len(self.server.snapshot())
        packet = ("APDU" + token).encode().hex()
        self.server.command("udp_apdu", text=token)
        self.server.wait_event(lambda e: e["event"] == "udp_packet" and e["token"], 5, "the token datagram",
                               start=start)
        self.server.wait_event(lambda e: e["event"] == "udp_answered" and e["hex"] == packet, 5, "the echo",
                               start=start)
        self.server.wait_event(lambda e: e["event"] == "packet" and e["hex"] == packet, 5,
                               "the token back over TCP", start=start)

    def assert_media_moves_to_the_channel(self, media, bridge_media, token):
        self.assert_echoed_across(media, bridge_media, 100, "tcp")
        self.acknowledge(token)
        self.assert_echoed_across(media, bridge_media, 200, "udp")

    def test_phone_call_media_crosses_as_datagrams_once_acknowledged(self):
        bridge = self.start_bridge()
        phone, media, bridge_media = self.sipp_call_to_pbx(bridge, 10000)
        self.assert_media_moves_to_the_channel(media, bridge_media, "phone-call")
        self.assertIn(ACKNOWLEDGED_LINE, self.sbc.log())
        phone.wait()

    def test_pbx_call_media_crosses_as_datagrams_once_acknowledged(self):
        bridge = self.start_bridge()
        media, bridge_media = self.pbx_call_to_phone(bridge, "udp-pbx")
        self.assert_media_moves_to_the_channel(media, bridge_media, "pbx-call")
        # The PBX's own media still reaches the phone; it comes over TCP, which the bridge takes as well.
        self.server.command("pbx_rtp", blocks=[{"call_id": "udp-pbx", "hex": rtp(1000, 0xAB).hex()}])
        self.assertEqual([(rtp(1000, 0xAB), bridge_media)], media.collect(5, until=lambda got: got))

    def test_a_new_connection_carries_media_over_tcp_until_a_new_token(self):
        bridge = self.start_bridge()
        self.acknowledge("first-link")
        self.server.command("close")
        self.server.wait_event(lambda e: e["event"] == "packet" and e["tag"] == "YSMA" and e["conn"] == 2, 10,
                               "the first packet of the new connection")
        sbc_harness.wait_for(lambda: self.sbc.log().count(ACCEPTED) >= 2, 10, "the tunnel up again")
        media, bridge_media = self.pbx_call_to_phone(bridge, "after-reconnect")
        self.assert_media_moves_to_the_channel(media, bridge_media, "second-link")
        self.assertEqual(2, self.sbc.log().count(ACKNOWLEDGED_LINE))


if __name__ == "__main__":
    sbc_harness.main()
