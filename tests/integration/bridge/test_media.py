#!/usr/bin/python3
"""Media both ways through the bridge: the phone's RTP (a UDP socket on the port its SDP names) goes to
the bridge's RTP socket, crosses the tunnel in "RTP0" blocks addressed to the PBX's media address, and
comes back as the PBX's echo, packet by packet; media the PBX sends on its own reaches the phone too.
For a sipp phone's call, for one whose hold the PBX refused (the call goes on as it was), for the PBX's
call to a phone, and for two calls sharing one RTP socket."""

import time

import media_calls
import sbc_harness
from media_calls import PACKETS, rtp
from sbc_harness import free_even_port, sdp_address, wait_for
from tunnelpeer.sipmsg import SipMessage

# One-way media waits for no batch: a lone packet reaches the tunnel within the RTP thread's pass, not at
# the end of the run loop's (up to a second). Generous against a loaded machine, far below the fault.
LONE_PACKET_LIMIT_S = 0.25


class MediaBothWays(media_calls.MediaCallTest):
    def test_phone_media_is_echoed_by_the_pbx_through_the_bridge(self):
        bridge = self.start_bridge()
        phone, media, bridge_media = self.sipp_call_to_pbx(bridge, 6000)
        pbx_media = sdp_address(self.server.sip("out", status=200, cseq="1 INVITE")[0]["text"])

        sent = self.assert_echoed(media, bridge_media, 0, 0x11)

        # What crossed the tunnel: blocks addressed to the PBX's media address, the datagrams unchanged.
        blocks = [block for event in self.server.find(lambda e: e["event"] == "rtp") for block in event["blocks"]]
        self.assertEqual(["%s:%d" % pbx_media] * PACKETS, [block["dest"] for block in blocks])
        self.assertEqual([packet.hex() for packet in sent], [block["hex"] for block in blocks])

        # The PBX's own media, addressed to the phone's media address from the phone's SDP.
        call_id = SipMessage.parse(self.server.sip("in", method="INVITE")[0]["text"]).call_id
        self.server.command("pbx_rtp", blocks=[{"call_id": call_id, "hex": rtp(1000, 0xAB).hex()}])
        (datagram, source), = media.collect(5, until=lambda got: got)
        self.assertEqual((rtp(1000, 0xAB), bridge_media), (datagram, source))
        phone.wait()

    def test_pbx_call_to_a_phone_carries_media_both_ways(self):
        bridge = self.start_bridge()
        media, bridge_media = self.pbx_call_to_phone(bridge, "media-pbx")
        self.assert_echoed(media, bridge_media, 500, 0x22)

    def test_media_keeps_flowing_after_the_pbx_refuses_a_hold(self):
        bridge = self.start_bridge()
        self.server.command("pbx_policy", reinvite=488)
        phone, media, bridge_media = self.sipp_call_to_pbx(bridge, 3000, scenario="phone_hold_refused.xml")
        wait_for(lambda: phone.received("SIP/2.0 488 "), 10, "the phone's 488")
        self.assert_echoed(media, bridge_media, 0, 0x15)
        self.assertEqual([], self.server.sip("in", method="BYE") + self.server.sip("out", method="BYE"))
        phone.wait()
        self.assertEqual([], phone.received("BYE "))

    def test_two_calls_on_one_rtp_socket_keep_their_media_apart(self):
        bridge = self.start_bridge(NumRtpPorts="1")
        phones = [(self.udp_phone(), self.udp_phone(free_even_port())) for _ in range(2)]
        addresses = []
        for number, (phone, media) in enumerate(phones):
            ok = phone.place_call(bridge, "shared-%d" % number, media.port)
            self.server.wait_sip("in", method="ACK", call_id="shared-%d" % number)
            addresses.append(sdp_address(ok.encode()))
        self.assertEqual(addresses[0], addresses[1])
        for number, (_, media) in enumerate(phones):
            self.assert_echoed(media, addresses[number], 1000 * number, 0x30 + number)
        self.assertEqual([], [datagram for _, media in phones for datagram in media.collect(0.3)])

    def test_lone_packets_cross_without_waiting_for_a_batch(self):
        bridge = self.start_bridge()
        self.server.command("pbx_policy", echo=False)
        phone, media = self.udp_phone(), self.udp_phone(free_even_port())
        bridge_media = sdp_address(phone.place_call(bridge, "lone", media.port).encode())
        self.server.wait_sip("in", method="ACK", call_id="lone")
        # The first packet may wait for the RTP thread to start watching the socket (one 200 ms wait).
        delays = []
        for number in range(6):
            start = len(self.server.snapshot())
            sent_at = time.monotonic()
            media.send(rtp(number, 0x40), bridge_media)
            arrival = self.server.wait_event(lambda e: e["event"] == "rtp", 5, "the lone packet", start=start)
            delays.append(arrival["t"] - sent_at)
            time.sleep(0.3)
        self.assertLess(max(delays[1:]), LONE_PACKET_LIMIT_S, delays)


if __name__ == "__main__":
    sbc_harness.main()
