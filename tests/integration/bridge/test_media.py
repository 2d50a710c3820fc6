#!/usr/bin/python3
"""Media both ways through the bridge: the phone's RTP (a UDP socket on the port its SDP names) goes to
the bridge's RTP socket, crosses the tunnel in "RTP0" blocks addressed to the PBX's media address, and
comes back as the PBX's echo, packet by packet; media the PBX sends on its own reaches the phone too.
For a sipp phone's call, for one whose hold the PBX refused (the call goes on as it was), for the PBX's
call to a phone, for two calls sharing one RTP socket, for a phone of a busy address that sends before
its call is answered, for a call whose PBX side forked and answered twice, and for an answer in a PRACK."""

import time

import media_calls
import sbc_harness
from media_calls import PACKETS, rtp
from sbc_harness import LOOPBACK, free_even_port, phone_request, phone_sdp, sdp_address, wait_for
from tunnelpeer.sipmsg import SipMessage, make_response, tag_of, uri_of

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

    def test_a_phone_sending_before_its_answer_never_feeds_another_call(self):
        """Nine calls of phones on one address (a gateway, soft phones on one host) over eight RTP sockets:
        the ninth shares a socket with a call whose media flow, and sends before its 200 has crossed."""
        bridge = self.start_bridge(NumRtpPorts="8")
        for number in range(8):
            media, bridge_media = self.pbx_call_to_phone(bridge, "many-%d" % number)
            self.assert_echoed(media, bridge_media, 100 * number, 0x50 + number)
        phone, media = self.udp_phone(), self.udp_phone(free_even_port())
        self.server.command("pbx_call", call_id="many-early", to="sip:phone@%s:%d" % (LOOPBACK, phone.port))
        invite = phone.expect("INVITE ", "many-early")
        bridge_media = sdp_address(invite.encode())
        pbx_media = "%s:%d" % sdp_address(self.server.sip("out", method="INVITE", call_id="many-early")[0]["text"])
        early = [rtp(900 + number, 0x77) for number in range(5)]
        for packet in early:
            media.send(packet, bridge_media)
            time.sleep(media_calls.GAP_S)
        crossed = lambda: [block for event in self.server.find(lambda e: e["event"] == "rtp")
                           for block in event["blocks"] if bytes.fromhex(block["hex"]) in early]
        wait_for(lambda: len(crossed()) >= len(early), 5, "the early packets in the tunnel")
        self.assertEqual([pbx_media] * len(early), [block["dest"] for block in crossed()])
        self.assertEqual([], media.collect(0.3), "no other call's echo reaches the early phone")

        phone.answer(bridge, invite, 200, phone_sdp(media.port))
        phone.expect("ACK ", "many-early")
        self.assert_echoed(media, bridge_media, 1000, 0x78)

    def test_a_forks_answer_reaches_the_phone_and_its_bye_leaves_the_call_its_media(self):
        """A forking PBX side answers the phone's INVITE twice (RFC 3261 16.7, 13.2.2.4): the phone gets both
        answers, pointed at the bridge, ACKs both and ends the second dialog; the first keeps its media."""
        bridge = self.start_bridge()
        phone, media = self.udp_phone(), self.udp_phone(free_even_port())
        ok = phone.place_call(bridge, "forked", media.port)
        self.server.wait_sip("in", method="ACK", call_id="forked")
        bridge_media = sdp_address(ok.encode())

        first = SipMessage.parse(self.server.sip("out", status=200, call_id="forked")[0]["text"])
        fork = SipMessage.parse(first.encode())
        fork.set("To", [first.first("To").split(";tag=")[0] + ";tag=fork-2"])
        pbx_ip, pbx_port = sdp_address(first.encode())
        fork.body = fork.body.replace("m=audio %d " % pbx_port, "m=audio %d " % (pbx_port + 2000))
        self.server.command("send", tag="Sip0", text=fork.encode())
        second = phone.expect("SIP/2.0 200 ", "forked")
        self.assertEqual("fork-2", tag_of(second.first("To")))
        self.assertEqual(bridge_media, sdp_address(second.encode()))

        dialog = dict(to_tag="fork-2", request_uri=uri_of(second.first("Contact")),
                      routes=second.values("Record-Route"))
        phone.send(phone_request("ACK", bridge, phone.port, "forked", branch="z9hG4bK-forked-ack-2", **dialog), bridge)
        phone.send(phone_request("BYE", bridge, phone.port, "forked", cseq=2, **dialog), bridge)
        self.assertEqual("2 BYE", phone.expect("SIP/2.0 200 ", "forked").first("CSeq"))
        # The server's events trail what it sends: its answer to the BYE may overtake the ACK's event.
        wait_for(lambda: len(self.server.sip("in", method="ACK", call_id="forked")) == 2, 5, "both ACKs at the PBX")
        self.assert_echoed(media, bridge_media, 0, 0x61)

    def test_an_answer_in_a_prack_brings_media_to_the_phone(self):
        """The phone calls without an offer, the PBX offers in a reliable 183 and the phone answers in its
        PRACK (RFC 3262 5): both sides' media addresses are learnt, and the call takes a re-INVITE later."""
        bridge = self.start_bridge()
        self.server.command("pbx_policy", invite=[100], echo=False)
        phone, media = self.udp_phone(), self.udp_phone(free_even_port())
        phone.send(phone_request("INVITE", bridge, phone.port, "prack-call"), bridge)
        invite = SipMessage.parse(self.server.wait_sip("in", method="INVITE", call_id="prack-call")["text"])
        pbx_media = (LOOPBACK, 47000)

        def from_pbx(code, extra=(), body=""):
            """The PBX's answer to the INVITE, with the tunnel server's Via on top as the PBX's have."""
            contact = [["Contact", "<sip:pbx@%s:%d>" % sbc_harness.PBX_ADDRESS]]
            response = make_response(invite, code, to_tag="pbx-early", body=body, extra=contact + list(extra))
            response.set("Via", ["SIP/2.0/TCP %s:1;branch=z9hG4bKts-prack-call" % LOOPBACK] + invite.values("Via"))
            self.server.command("send", tag="Sip0", text=response.encode())

        offer = phone_sdp(pbx_media[1]).replace("o=phone", "o=pbx")
        from_pbx(183, [["Require", "100rel"], ["RSeq", "1"]], offer)
        early = phone.expect("SIP/2.0 183 ", "prack-call")
        bridge_media = sdp_address(early.encode())
        self.assertEqual(LOOPBACK, bridge_media[0])
        dialog = dict(to_tag="pbx-early", request_uri=uri_of(early.first("Contact")),
                      routes=early.values("Record-Route"))
        phone.send(phone_request("PRACK", bridge, phone.port, "prack-call", cseq=2, headers=[("RAck", "1 1 INVITE")],
                                 body=phone_sdp(media.port), **dialog), bridge)
        self.assertEqual("2 PRACK", phone.expect("SIP/2.0 200 ", "prack-call").first("CSeq"))
        from_pbx(200)
        phone.expect("SIP/2.0 200 ", "prack-call")
        phone.send(phone_request("ACK", bridge, phone.port, "prack-call", **dialog), bridge)
        self.server.wait_sip("in", method="ACK", call_id="prack-call")

        # The PBX's media reach the phone's address from its PRACK; the phone's reach the PBX's from the 183.
        self.server.command("pbx_rtp", blocks=[{"dest": "%s:%d" % (LOOPBACK, media.port), "hex": rtp(7, 0x66).hex()}])
        self.assertEqual([(rtp(7, 0x66), bridge_media)], media.collect(5, until=lambda got: got))
        media.send(rtp(8, 0x67), bridge_media)
        block = self.server.wait_event(lambda e: e["event"] == "rtp", 5, "the phone's packet")["blocks"][0]
        self.assertEqual(("%s:%d" % pbx_media, rtp(8, 0x67).hex()), (block["dest"], block["hex"]))

        phone.send(phone_request("INVITE", bridge, phone.port, "prack-call", cseq=3, body=phone_sdp(media.port),
                                 **dialog), bridge)
        self.assertEqual("3 INVITE", phone.expect("SIP/2.0 200 ", "prack-call").first("CSeq"))
        self.assertEqual([], self.server.sip("in", status=491))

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
