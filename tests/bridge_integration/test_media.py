#!/usr/bin/python3
"""Media both ways through the bridge during a sipp phone's call: the phone's RTP (a UDP socket on the
port its SDP names) goes to the bridge's RTP socket, crosses the tunnel in "RTP0" blocks addressed to
the PBX's media address, and comes back as the PBX's echo, packet by packet; media the PBX sends on its
own reaches the phone too."""

import struct
import time

import sbc_harness
from sbc_harness import LOOPBACK, BridgeTest, free_even_port, sdp_address, wait_for
from tunnelpeer.sipmsg import SipMessage

PACKETS = 25
GAP_S = 0.02


def rtp(sequence, payload_byte):
    """An RTP packet: version 2, PCMU, the sequence number, a timestamp, an SSRC and 160 bytes of payload."""
    return struct.pack(">BBHII", 0x80, 0, sequence, sequence * 160, 0x5EED) + bytes([payload_byte]) * 160


class MediaBothWays(BridgeTest):
    def test_phone_media_is_echoed_by_the_pbx_through_the_bridge(self):
        bridge = self.start_bridge()
        media = self.udp_phone(free_even_port())
        phone = self.sipp("phone_calls.xml", bridge, variables={"rtp_port": media.port}, extra=["-d", "6000"])
        answer = wait_for(lambda: phone.received("SIP/2.0 200 OK"), 10, "the phone's 200 OK")[0]
        bridge_media = sdp_address(answer)
        self.server.wait_sip("in", method="ACK")
        pbx_media = sdp_address(self.server.sip("out", status=200, cseq="1 INVITE")[0]["text"])

        for sequence in range(PACKETS):
            media.send(rtp(sequence, sequence), bridge_media)
            time.sleep(GAP_S)
        echoes = media.collect(5, until=lambda got: len(got) >= PACKETS)
        self.assertEqual([bridge_media] * PACKETS, [source for _, source in echoes])
        self.assertEqual([rtp(sequence, sequence) for sequence in range(PACKETS)], [data for data, _ in echoes])

        # What crossed the tunnel: blocks addressed to the PBX's media address, the datagrams unchanged.
        blocks = [block for event in self.server.find(lambda e: e["event"] == "rtp") for block in event["blocks"]]
        self.assertEqual(["%s:%d" % pbx_media] * PACKETS, [block["dest"] for block in blocks])
        self.assertEqual([rtp(sequence, sequence).hex() for sequence in range(PACKETS)],
                         [block["hex"] for block in blocks])

        # The PBX's own media, addressed to the phone's media address from the phone's SDP.
        call_id = SipMessage.parse(self.server.sip("in", method="INVITE")[0]["text"]).call_id
        self.server.command("pbx_rtp", blocks=[{"call_id": call_id, "hex": rtp(1000, 0xAB).hex()}])
        (datagram, source), = media.collect(5, until=lambda got: got)
        self.assertEqual((rtp(1000, 0xAB), bridge_media), (datagram, source))
        phone.wait()


if __name__ == "__main__":
    sbc_harness.main()
