"""Self-test of the test PBX's SIP and media handling, without sockets (python3 -m unittest in tests/peers)."""

import unittest

from tunnelpeer import rtpblocks
from tunnelpeer.pbx import Pbx, sdp_media_address
from tunnelpeer.sipmsg import SipMessage, branch_of, tag_of, transaction_id, uri_of

PHONE_VIA = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-phone-1;rport"
BRIDGE_RR = "<sip:TarvokSBC@127.0.0.1:5070;user=proxy;tnlid=sbc.8badf00d>"
PHONE_SDP = "v=0\r\no=phone 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n"


def phone_request(method, cseq=1, body="", to_tag="", call_id="call-1@phone", via=PHONE_VIA, extra=""):
    """A phone's request as the bridge puts it into the tunnel: its Record-Route entry on top, no Via of its own."""
    to = "<sip:200@127.0.0.1:5080>" + (";tag=" + to_tag if to_tag else "")
    text = ("%s sip:200@127.0.0.1:5080 SIP/2.0\r\nVia: %s\r\nRecord-Route: %s\r\nMax-Forwards: 69\r\n"
            "From: <sip:100@127.0.0.1:5062>;tag=ph1\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
            "Contact: <sip:100@127.0.0.1:5062>\r\n%s" % (method, via, BRIDGE_RR, to, call_id, cseq, method, extra))
    if body:
        text += "Content-Type: application/sdp\r\n"
    return text + "Content-Length: %d\r\n\r\n%s" % (len(body), body)


class Harness:
    """A PBX whose packets, events and delayed actions are kept for the test."""

    def __init__(self):
        self.packets, self.events, self.delayed = [], [], []
        self.pbx = Pbx(send=self.packets.append, emit=lambda event, **fields: self.events.append((event, fields)),
                       schedule=lambda delay, action: self.delayed.append(action), sip_address=("127.0.0.1", 5080),
                       hop=lambda: ("127.0.0.1", 4000))

    def feed(self, text):
        self.pbx.on_packet(None, b"Sip0" + text.encode("latin-1"))

    def take(self):
        """The SIP messages sent since the last call."""
        messages = [SipMessage.parse(packet[4:].decode("latin-1")) for packet in self.packets
                    if packet[:4] == b"Sip0"]
        self.packets.clear()
        return messages

    def run_delayed(self, limit=100):
        """Runs the delayed actions, and those they schedule in turn, in order."""
        for _ in range(limit):
            if not self.delayed:
                return
            self.delayed.pop(0)()
        raise AssertionError("more than %d delayed actions" % limit)

    def command(self, name, **fields):
        self.pbx.commands()[name](dict(fields, cmd=name))


class AnsweringPhoneCalls(unittest.TestCase):
    def setUp(self):
        self.peer = Harness()

    def test_invite_gets_trying_ringing_and_answer_with_own_media(self):
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        trying, ringing, ok = self.peer.take()
        self.assertEqual(["SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK"],
                         [trying.start, ringing.start, ok.start])
        for response in (trying, ringing, ok):
            hop, phone = response.values("Via")
            self.assertRegex(hop, r"^SIP/2\.0/TCP 127\.0\.0\.1:4000;branch=z9hG4bKts[0-9a-f]{16}$")
            self.assertEqual(PHONE_VIA, phone)
            self.assertEqual("1 INVITE", response.first("CSeq"))
        self.assertEqual([], trying.values("Record-Route"))
        self.assertEqual([BRIDGE_RR], ok.values("Record-Route"))
        self.assertEqual("", tag_of(trying.first("To")))
        self.assertEqual(tag_of(ringing.first("To")), tag_of(ok.first("To")))
        self.assertNotEqual("", tag_of(ok.first("To")))
        self.assertEqual(("127.0.0.1", 40000), sdp_media_address(ok.body))
        self.assertEqual(str(len(ok.body)), ok.first("Content-Length"))
        call = self.peer.pbx.calls["call-1@phone"]
        self.assertEqual(("127.0.0.1", 6000), call.phone_media)
        incoming = [fields for event, fields in self.peer.events if event == "sip" and fields["dir"] == "in"]
        self.assertEqual(phone_request("INVITE", body=PHONE_SDP), incoming[0]["text"])

    def test_retransmitted_request_gets_the_same_last_response(self):
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        first = self.peer.take()[-1]
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        again = self.peer.take()
        self.assertEqual([first.encode()], [message.encode() for message in again])

    def test_invite_repeated_before_any_answer_stays_one_call(self):
        self.peer.command("pbx_policy", invite=[])
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        self.assertEqual([], self.peer.take())
        self.peer.feed(phone_request("CANCEL"))
        self.assertEqual(["SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated"],
                         [message.start for message in self.peer.take()])
        self.assertEqual(40002, self.peer.pbx.new_call("next").media[1])

    def test_cancel_of_unanswered_invite_gets_200_and_487(self):
        self.peer.command("pbx_policy", invite=[100])
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        self.peer.take()
        self.peer.feed(phone_request("CANCEL"))
        cancel_ok, terminated = self.peer.take()
        self.assertEqual(("SIP/2.0 200 OK", "1 CANCEL"), (cancel_ok.start, cancel_ok.first("CSeq")))
        self.assertEqual(("SIP/2.0 487 Request Terminated", "1 INVITE"), (terminated.start, terminated.first("CSeq")))
        self.assertEqual(PHONE_VIA, terminated.values("Via")[1])
        # A CANCEL after the answer is answered alone.
        self.peer.feed(phone_request("CANCEL", via=PHONE_VIA.replace("phone-1", "phone-2")))
        self.assertEqual(["SIP/2.0 200 OK"], [message.start for message in self.peer.take()])

    def test_delayed_answers_stop_at_a_cancel(self):
        self.peer.command("pbx_policy", invite=[100, 180, 200], delay_ms=500)
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        self.assertEqual(["SIP/2.0 100 Trying"], [message.start for message in self.peer.take()])
        self.peer.feed(phone_request("CANCEL"))
        self.peer.take()
        for action in self.peer.delayed:
            action()
        self.assertEqual([], self.peer.take())

    def test_answer_takes_a_codec_and_the_streams_of_the_offer(self):
        head = "v=0\r\no=phone 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        # (the offer's media sections) -> (the answer's)
        cases = [(["m=audio 6000 RTP/AVP 0"], ["m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"]),
                 (["m=audio 6000 RTP/AVP 8 0 101", "a=rtpmap:101 telephone-event/8000"],
                  ["m=audio 40000 RTP/AVP 8", "a=rtpmap:8 PCMA/8000"]),
                 (["m=audio 6000 RTP/AVP 101 111", "a=rtpmap:101 telephone-event/8000", "a=rtpmap:111 opus/48000/2",
                   "a=fmtp:111 useinbandfec=1"],
                  ["m=audio 40000 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 useinbandfec=1"]),
                 (["m=audio 6000 RTP/AVP 0", "m=video 6002 RTP/AVP 96", "a=rtpmap:96 H264/90000"],
                  ["m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "m=video 0 RTP/AVP 96"]),
                 (["m=video 6002 RTP/AVP 96 97", "m=audio 6000 RTP/AVP 9"],
                  ["m=video 0 RTP/AVP 96 97", "m=audio 40000 RTP/AVP 9", "a=rtpmap:9 G722/8000"])]
        for number, (offer, expected) in enumerate(cases):
            call_id = "codec-%d" % number
            self.peer.feed(phone_request("INVITE", call_id=call_id, body=head + "\r\n".join(offer) + "\r\n"))
            ok = self.peer.take()[-1]
            sections = ok.body.split("\r\nt=0 0\r\n", 1)[1].rstrip("\r\n").split("\r\n")
            self.assertEqual(expected, [line.replace(" 4%04d " % (2 * number), " 40000 ") for line in sections],
                             offer)

    def test_answer_is_repeated_ok_times(self):
        self.peer.command("pbx_policy", invite=[100, 200], ok_times=4, delay_ms=100)
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        self.peer.run_delayed()
        trying, *answers = self.peer.take()
        self.assertEqual(["SIP/2.0 200 OK"] * 4, [answer.start for answer in answers])
        self.assertEqual({answers[0].encode()}, {answer.encode() for answer in answers})

    def test_answer_crossing_a_cancel_goes_out_before_its_200(self):
        self.peer.command("pbx_policy", invite=[100], ok_crosses_cancel=True)
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        self.peer.take()
        self.peer.feed(phone_request("CANCEL"))
        self.assertEqual([("SIP/2.0 200 OK", "1 INVITE"), ("SIP/2.0 200 OK", "1 CANCEL")],
                         [(message.start, message.first("CSeq")) for message in self.peer.take()])

    def test_other_methods_follow_the_policy(self):
        cases = [({}, "OPTIONS", ["SIP/2.0 200 OK"]), ({}, "REGISTER", ["SIP/2.0 200 OK"]),
                 ({}, "REFER", ["SIP/2.0 202 Accepted"]),
                 ({"methods": {"REGISTER": 403}}, "REGISTER", ["SIP/2.0 403 Forbidden"]),
                 ({"methods": {"OPTIONS": None}}, "OPTIONS", []),
                 ({"other": 486}, "MESSAGE", ["SIP/2.0 486 Busy Here"])]
        for number, (policy, method, expected) in enumerate(cases):
            self.peer.command("pbx_policy", **policy)
            self.peer.feed(phone_request(method, call_id="other-%d" % number))
            self.assertEqual(expected, [message.start for message in self.peer.take()], (policy, method))

    def test_update_with_offer_is_answered_with_sdp(self):
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        self.peer.take()
        moved = PHONE_SDP.replace("6000", "6010")
        self.peer.feed(phone_request("UPDATE", cseq=2, body=moved, to_tag="x"))
        (ok,) = self.peer.take()
        self.assertEqual(("SIP/2.0 200 OK", ("127.0.0.1", 40000)), (ok.start, sdp_media_address(ok.body)))
        self.assertEqual(("127.0.0.1", 6010), self.peer.pbx.calls["call-1@phone"].phone_media)

    def test_bye_from_pbx_follows_the_strict_route_of_the_bridge(self):
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        ok = self.peer.take()[-1]
        self.peer.command("pbx_bye", call_id="call-1@phone")
        (bye,) = self.peer.take()
        self.assertEqual("BYE %s SIP/2.0" % uri_of(BRIDGE_RR), bye.start)
        self.assertEqual(["<sip:100@127.0.0.1:5062>"], bye.values("Route"))
        self.assertEqual(ok.first("To"), bye.first("From"))
        self.assertEqual("<sip:100@127.0.0.1:5062>;tag=ph1", bye.first("To"))
        self.assertEqual("1 BYE", bye.first("CSeq"))

    def test_keep_alives_are_answered_unless_told_not_to(self):
        self.peer.pbx.on_packet(None, b"LAPK")
        self.peer.command("pbx_policy", keepalive=False)
        self.peer.pbx.on_packet(None, b"LAPK")
        self.assertEqual([b"LAPK"], self.peer.packets)

    def test_unparsable_text_is_reported(self):
        self.peer.feed("not SIP at all")
        self.assertEqual(["sip_bad"], [event for event, _ in self.peer.events])
        self.assertEqual([], self.peer.take())


class CallingPhones(unittest.TestCase):
    def setUp(self):
        self.peer = Harness()

    def phone_answer(self, request, body=PHONE_SDP, record_route=()):
        """The phone's 200 as it comes back through the bridge: the bridge's Via still on top."""
        vias = ["SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-524287-2---bridge"] + request.values("Via")
        text = "SIP/2.0 200 OK\r\n" + "".join("Via: %s\r\n" % via for via in vias)
        text += "".join("Record-Route: %s\r\n" % entry for entry in record_route)
        to = request.first("To") if tag_of(request.first("To")) else request.first("To") + ";tag=phone9"
        text += ("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\nContact: <sip:phone@127.0.0.1:5062>\r\n"
                 % (request.first("From"), to, request.call_id, request.first("CSeq")))
        if body:
            text += "Content-Type: application/sdp\r\n"
        return text + "Content-Length: %d\r\n\r\n%s" % (len(body), body)

    def call(self, **fields):
        self.peer.command("pbx_call", call_id="pbx-1", to="sip:100@127.0.0.1:5062", **fields)
        (invite,) = self.peer.take()
        return invite

    def test_invite_carries_hop_and_pbx_vias_route_and_offer(self):
        invite = self.call(route=["<sip:TarvokSBC@127.0.0.1:5070;lr>"])
        self.assertEqual("INVITE sip:100@127.0.0.1:5062 SIP/2.0", invite.start)
        hop, own = invite.values("Via")
        self.assertTrue(hop.startswith("SIP/2.0/TCP 127.0.0.1:4000;branch=z9hG4bKts"), hop)
        self.assertTrue(own.startswith("SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKpbx"), own)
        self.assertEqual(["<sip:TarvokSBC@127.0.0.1:5070;lr>"], invite.values("Route"))
        self.assertEqual(("70", "1 INVITE"), (invite.first("Max-Forwards"), invite.first("CSeq")))
        self.assertEqual(("127.0.0.1", 40000), sdp_media_address(invite.body))

    def test_dialog_routes_strict_and_loose(self):
        contact = "sip:phone@127.0.0.1:5062"
        cases = [([BRIDGE_RR], uri_of(BRIDGE_RR), ["<%s>" % contact]),
                 (["<sip:TarvokSBC@127.0.0.1:5070;lr>"], contact, ["<sip:TarvokSBC@127.0.0.1:5070;lr>"]),
                 (["<sip:a@127.0.0.9;lr>", BRIDGE_RR], uri_of(BRIDGE_RR), ["<sip:a@127.0.0.9;lr>", "<%s>" % contact]),
                 ([], contact, []),
                 # The PBX's own entry is consumed by the PBX when it is the next hop, as its proxy layer
                 # would; further down the route it stays.
                 ([BRIDGE_RR, "<sip:pbx@127.0.0.1:5080;lr>"], uri_of(BRIDGE_RR), ["<%s>" % contact]),
                 (["<sip:pbx@127.0.0.1:5080;lr>", BRIDGE_RR], uri_of(BRIDGE_RR),
                  ["<sip:pbx@127.0.0.1:5080;lr>", "<%s>" % contact])]
        for number, (record_route, target, routes) in enumerate(cases):
            self.peer.command("pbx_call", call_id="c%d" % number, to="sip:100@127.0.0.1:5062")
            (invite,) = self.peer.take()
            self.peer.feed(self.phone_answer(invite, record_route=record_route))
            (ack,) = self.peer.take()
            self.peer.command("pbx_bye", call_id="c%d" % number)
            (bye,) = self.peer.take()
            for request, cseq in ((ack, "1 ACK"), (bye, "2 BYE")):
                self.assertEqual("%s SIP/2.0" % target, request.start.split(" ", 1)[1], record_route)
                self.assertEqual(routes, request.values("Route"), record_route)
                self.assertEqual(cseq, request.first("CSeq"))
                self.assertEqual("<sip:100@127.0.0.1:5062>;tag=phone9", request.first("To"))
            self.assertNotEqual(branch_of(invite.first("Via")), branch_of(ack.first("Via")))

    def test_call_without_offer_answers_in_ack(self):
        invite = self.call(sdp=False)
        self.assertEqual("", invite.body)
        self.peer.feed(self.phone_answer(invite))
        (ack,) = self.peer.take()
        self.assertEqual(("127.0.0.1", 40000), sdp_media_address(ack.body))

    def test_retransmitted_answer_is_acknowledged_again_unless_told_not_to(self):
        invite = self.call()
        answer = self.phone_answer(invite)
        self.peer.feed(answer)
        self.peer.feed(answer)
        self.assertEqual(["ACK", "ACK"], [message.method for message in self.peer.take()])
        self.peer.command("pbx_policy", auto_ack=False)
        self.peer.feed(answer)
        self.assertEqual([], self.peer.take())
        self.peer.command("pbx_ack", call_id="pbx-1")
        self.assertEqual(["ACK"], [message.method for message in self.peer.take()])

    def test_cancel_repeats_the_invites_vias_and_sequence(self):
        invite = self.call(max_forwards=None)
        self.assertEqual([], invite.values("Max-Forwards"))
        self.peer.command("pbx_cancel", call_id="pbx-1")
        (cancel,) = self.peer.take()
        self.assertEqual("CANCEL sip:100@127.0.0.1:5062 SIP/2.0", cancel.start)
        self.assertEqual(invite.values("Via"), cancel.values("Via"))
        self.assertEqual("1 CANCEL", cancel.first("CSeq"))
        self.assertEqual(invite.first("To"), cancel.first("To"))

    def test_reinvite_from_pbx_keeps_the_route_set_of_a_phones_call(self):
        self.peer.feed(phone_request("INVITE", body=PHONE_SDP))
        self.peer.take()
        self.peer.command("pbx_reinvite", call_id="call-1@phone")
        (reinvite,) = self.peer.take()
        self.peer.feed(self.phone_answer(reinvite, record_route=["<sip:elsewhere@127.0.0.9;lr>"]))
        (ack,) = self.peer.take()
        self.assertEqual("ACK %s SIP/2.0" % uri_of(BRIDGE_RR), ack.start)
        self.assertEqual(["<sip:phone@127.0.0.1:5062>"], ack.values("Route"))

    def test_reinvite_and_update_offer_with_direction(self):
        invite = self.call()
        self.peer.feed(self.phone_answer(invite))
        self.peer.take()
        self.peer.command("pbx_reinvite", call_id="pbx-1", direction="sendonly")
        self.peer.command("pbx_update", call_id="pbx-1", direction="sendrecv")
        reinvite, update = self.peer.take()
        self.assertEqual(("2 INVITE", "3 UPDATE"), (reinvite.first("CSeq"), update.first("CSeq")))
        self.assertIn("a=sendonly\r\n", reinvite.body)
        self.assertIn("a=sendrecv\r\n", update.body)
        self.assertIn("o=pbx 1 2 IN IP4", reinvite.body)


class Media(unittest.TestCase):
    def test_blocks_to_a_calls_media_are_echoed_to_the_phone(self):
        peer = Harness()
        peer.feed(phone_request("INVITE", body=PHONE_SDP))
        peer.take()
        packet = rtpblocks.rtp_packet([rtpblocks.long_block(("127.0.0.1", 40000), b"\x80" * 20),
                                       rtpblocks.long_block(("127.0.0.1", 41000), b"stray")])
        peer.pbx.on_packet(None, packet)
        self.assertEqual([rtpblocks.rtp_packet([rtpblocks.long_block(("127.0.0.1", 6000), b"\x80" * 20)])],
                         peer.packets)
        event = [fields for name, fields in peer.events if name == "rtp"][0]
        self.assertEqual((True, 1, ["127.0.0.1:40000", "127.0.0.1:41000"]),
                         (event["complete"], event["echoed"], [block["dest"] for block in event["blocks"]]))
        peer.command("pbx_policy", echo=False)
        peer.packets.clear()
        peer.pbx.on_packet(None, packet)
        self.assertEqual([], peer.packets)

    def test_block_codec(self):
        block = rtpblocks.long_block(("192.168.1.10", 5004), b"x" * 160)
        self.assertEqual(bytes.fromhex("a800138cc0a8010a"), block[:8])
        self.assertEqual(bytes.fromhex("0c80e000") + b"abcdefgh", rtpblocks.short_block(7, b"abcdefgh"))
        blocks, complete = rtpblocks.parse(rtpblocks.rtp_packet([block, rtpblocks.short_block(7, b"abcdefgh")]))
        self.assertTrue(complete)
        self.assertEqual([("192.168.1.10", 5004), None], [item.address for item in blocks])
        self.assertEqual((7, b"abcdefgh"), (blocks[1].index, blocks[1].data))
        for bad in (rtpblocks.long_block(("127.0.0.1", 1), b"abc", size=7), block[:100], b"\x01"):
            blocks, complete = rtpblocks.parse(b"RTP0" + bad)
            self.assertEqual(([], False), (blocks, complete), bad[:8].hex())
        with self.assertRaises(ValueError):
            rtpblocks.long_block(("127.0.0.1", 1), b"x" * 2040)

    def test_loopback_packets(self):
        packet = rtpblocks.address_packet("FWLP", ("192.168.1.30", 5000), ("192.168.1.20", 4000))
        self.assertEqual(b"FWLP" + bytes.fromhex("02001388c0a8011e") + bytes.fromhex("02000fa0c0a80114"), packet)
        peer = Harness()
        peer.command("pbx_loopback", tag="PLBK", first="127.0.0.1:1", second="127.0.0.2:2", truncate=13)
        self.assertEqual([b"PLBK" + bytes.fromhex("020000017f000001") + b"\x02"], peer.packets)


class Helpers(unittest.TestCase):
    def test_transaction_ids_as_the_bridge_reads_them(self):
        cases = [("z9hG4bK-524287-2---ts1234", "ts1234"), ("z9hG4bKts1234", "ts1234"), ("Z9HG4BKabc", "abc"),
                 ("z9hG4bK-524287-x---abc", "-524287-x---abc"), ("plain", "plain")]
        for branch, expected in cases:
            self.assertEqual(expected, transaction_id(branch), branch)

    def test_list_headers_split_outside_brackets_and_quotes(self):
        message = SipMessage.parse("OPTIONS sip:a SIP/2.0\r\nv: SIP/2.0/UDP a;branch=1, SIP/2.0/UDP b\r\n"
                                   "Route: \"x,y\" <sip:a,b@c>, <sip:d>\r\nRoute: <sip:e>\r\n\r\n")
        self.assertEqual(["SIP/2.0/UDP a;branch=1", "SIP/2.0/UDP b"], message.values("Via"))
        self.assertEqual(["\"x,y\" <sip:a,b@c>", "<sip:d>", "<sip:e>"], message.values("Route"))


if __name__ == "__main__":
    unittest.main()
