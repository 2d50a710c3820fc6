#!/usr/bin/python3
"""Call flows across the bridge beyond the plain call: the PBX's call without an offer (the answer comes
in its ACK), hold by re-INVITE and UPDATE with their SDP rewritten toward the phone, a second UPDATE
after the first (no 491), the PBX's UPDATE in an early dialog that the phone answered reliably, offers
that collide (491 "SDP negotiation in progress" to whichever side offered second, the one into the
tunnel with a Via the PBX side can read), the PBX's 200 repeated until the phone has every copy, CANCEL
from either side before and after a provisional (the PBX's CANCEL before the phone rings waits for its
180), a PBX 200 that crosses the phone's CANCEL (the phone acknowledges it and hangs up), a response
whose method is not its transaction's (dropped; the call and its media stay until the call ends), and
the PBX's ringing call cancelled toward the phone when the tunnel is lost."""

import re

import sbc_harness
from sbc_harness import LOOPBACK, BridgeTest, free_even_port, phone_request, phone_sdp, rtp_ports, sdp_address
from tunnelpeer.sipmsg import SipMessage, branch_of, make_response, tag_of, transaction_id, uri_of


class CallFlows(BridgeTest):
    def setUp(self):
        super().setUp()
        self.bridge = self.start_bridge()
        self.phone = self.udp_phone()

    def assert_points_at_bridge(self, message):
        address, port = sdp_address(message.encode())
        self.assertEqual(LOOPBACK, address, message.start)
        self.assertIn(port, rtp_ports(self.sbc.log()), message.start)

    def pbx_calls(self, call_id, **fields):
        """The PBX's INVITE as it reaches the phone, answered 180."""
        self.server.command("pbx_call", call_id=call_id, to="sip:phone@%s:%d" % (LOOPBACK, self.phone.port),
                            **fields)
        invite = self.phone.expect("INVITE ", call_id)
        self.phone.answer(self.bridge, invite, 180)
        self.server.wait_sip("in", status=180, call_id=call_id)
        return invite

    def test_late_offer_hold_and_updates_toward_the_phone(self):
        phone, bridge = self.phone, self.bridge
        invite = self.pbx_calls("flows-1", sdp=False)
        self.assertEqual("", invite.body)
        phone.answer(bridge, invite, 200, phone_sdp(41000))
        answered = SipMessage.parse(self.server.wait_sip("in", status=200, call_id="flows-1")["text"])
        self.assertEqual((LOOPBACK, 41000), sdp_address(answered.encode()))
        self.assertEqual([], answered.values("Record-Route"))  # the bridge's own entry, first, is taken off
        self.assert_points_at_bridge(phone.expect("ACK ", "flows-1"))

        steps = [("pbx_reinvite", "INVITE ", "sendonly", "recvonly"), ("pbx_update", "UPDATE ", "sendrecv", "sendrecv"),
                 ("pbx_update", "UPDATE ", "sendonly", "recvonly")]
        for sequence, (command, start, direction, reply) in enumerate(steps, start=2):
            self.server.command(command, call_id="flows-1", direction=direction)
            request = phone.expect(start, "flows-1")
            self.assertEqual("%d %s" % (sequence, start.strip()), request.first("CSeq"))
            self.assertIn("a=%s\r\n" % direction, request.body)
            self.assert_points_at_bridge(request)
            phone.answer(bridge, request, 200, phone_sdp(41000, reply))
            self.server.wait_sip("in", status=200, cseq=request.first("CSeq"))
            if start == "INVITE ":
                phone.expect("ACK ", "flows-1")
        self.assertEqual([], self.server.sip("in", status=491))

        self.server.command("pbx_bye", call_id="flows-1")
        phone.answer(bridge, phone.expect("BYE ", "flows-1"), 200)
        self.server.wait_sip("in", status=200, cseq="5 BYE")

    def test_an_early_update_after_the_phones_reliable_answer_reaches_it(self):
        phone, bridge = self.phone, self.bridge
        self.server.command("pbx_call", call_id="early-update", to="sip:phone@%s:%d" % (LOOPBACK, phone.port))
        invite = phone.expect("INVITE ", "early-update")
        # The phone answers the offer in a reliable 183 (RFC 3262): the early dialog may take offers.
        reliable = [["Contact", "<sip:phone@%s:%d>" % (LOOPBACK, phone.port)], ["Require", "100rel"], ["RSeq", "1"]]
        phone.send(make_response(invite, 183, to_tag="phone", body=phone_sdp(41010), extra=reliable).encode(), bridge)
        self.server.wait_sip("in", status=183, call_id="early-update")
        self.server.command("pbx_update", call_id="early-update", direction="sendonly")
        update = phone.expect("UPDATE ", "early-update")
        self.assertIn("a=sendonly\r\n", update.body)
        self.assert_points_at_bridge(update)
        phone.answer(bridge, update, 200, phone_sdp(41010, "recvonly"))
        self.server.wait_sip("in", status=200, cseq="2 UPDATE")
        phone.answer(bridge, invite, 200, phone_sdp(41010, "recvonly"))
        self.server.wait_sip("in", status=200, cseq="1 INVITE")
        phone.expect("ACK ", "early-update")
        self.assertEqual([], self.server.sip("in", status=491))

    def test_colliding_offers_get_491_both_ways(self):
        phone, bridge = self.phone, self.bridge
        invite = self.pbx_calls("glare")
        phone.answer(bridge, invite, 200, phone_sdp(41004))
        phone.expect("ACK ", "glare")
        pbx_tag = tag_of(invite.first("From"))

        # The PBX offers first; the phone's offer crossing it is refused by the bridge.
        self.server.command("pbx_reinvite", call_id="glare")
        pending = phone.expect("INVITE ", "glare")
        phone.send(phone_request("INVITE", bridge, phone.port, "glare", cseq=10, to_tag=pbx_tag,
                                 body=phone_sdp(41004, "sendonly")), bridge)
        refusal = phone.expect("SIP/2.0 491 ", "glare")
        self.assertEqual("SIP/2.0 491 SDP negotiation in progress", refusal.start)
        phone.send(phone_request("ACK", bridge, phone.port, "glare", cseq=10, to_tag=pbx_tag,
                                 branch=branch_of(refusal.first("Via"))), bridge)
        phone.answer(bridge, pending, 200, phone_sdp(41004))
        phone.expect("ACK ", "glare")
        self.assertEqual([], self.server.sip("in", cseq="10 INVITE"))

        # The phone offers first and the PBX holds its answer; the PBX's offer is refused into the tunnel.
        self.server.command("pbx_policy", reinvite=None)
        phone.send(phone_request("INVITE", bridge, phone.port, "glare", cseq=11, to_tag=pbx_tag,
                                 body=phone_sdp(41004, "sendonly")), bridge)
        self.server.wait_sip("in", cseq="11 INVITE")
        self.server.command("pbx_reinvite", call_id="glare")
        refused = self.server.wait_sip("in", status=491, cseq="3 INVITE")
        self.assertTrue(refused["text"].startswith("SIP/2.0 491 SDP negotiation in progress\r\n"), refused["text"])
        # On top the bridge's own Via, complete as on every response of the phones, so the PBX side can
        # match it; below it the Vias the re-INVITE came with.
        reinvite = SipMessage.parse(self.server.sip("out", method="INVITE", cseq="3 INVITE")[0]["text"])
        own_via, *below = SipMessage.parse(refused["text"]).values("Via")
        self.assertRegex(own_via, r"^SIP/2\.0/UDP %s:%d;branch=z9hG4bK[^;]*-%s(;|$)"
                         % (LOOPBACK, bridge[1], transaction_id(branch_of(reinvite.first("Via")))))
        self.assertEqual(reinvite.values("Via"), below)

    def test_every_repeated_answer_reaches_the_phone(self):
        self.server.command("pbx_policy", invite=[100, 200], ok_times=4, delay_ms=100)
        phone = self.sipp("phone_calls.xml", self.bridge, variables={"rtp_port": free_even_port()},
                          extra=["-d", "1000"])
        phone.wait()
        answers = [SipMessage.parse(text) for text in phone.received("SIP/2.0 200 ")]
        answers = [answer for answer in answers if answer.first("CSeq") == "1 INVITE"]
        self.assertEqual(4, len(answers), "copies of the PBX's 200 at the phone")
        self.assert_points_at_bridge(answers[0])
        self.assertEqual({answers[0].body}, {answer.body for answer in answers})

    def test_phone_cancels_before_and_after_a_provisional(self):
        phone, bridge = self.phone, self.bridge
        for call_id, answers in (("cancel-early", []), ("cancel-ringing", [100, 180])):
            self.server.command("pbx_policy", invite=answers)
            phone.send(phone_request("INVITE", bridge, phone.port, call_id, body=phone_sdp(41002)), bridge)
            phone.expect("SIP/2.0 180 " if answers else "SIP/2.0 100 ", call_id)
            self.server.wait_sip("in", method="INVITE", call_id=call_id)
            branch = "z9hG4bK-%s-invite-1" % call_id
            phone.send(phone_request("CANCEL", bridge, phone.port, call_id, branch=branch), bridge)
            self.assertEqual("1 CANCEL", phone.expect("SIP/2.0 200 ", call_id).first("CSeq"))
            self.assertEqual("1 INVITE", phone.expect("SIP/2.0 487 ", call_id).first("CSeq"))
            phone.send(phone_request("ACK", bridge, phone.port, call_id, branch=branch), bridge)
            cancel = SipMessage.parse(self.server.wait_sip("in", method="CANCEL", call_id=call_id)["text"])
            self.assertEqual(["SIP/2.0/UDP %s:%d;branch=%s" % (LOOPBACK, phone.port, branch)], cancel.values("Via"))

    def test_a_response_of_another_method_ends_no_call_and_leaves_no_media(self):
        phone, bridge = self.phone, self.bridge
        self.server.command("pbx_policy", invite=[100, 180])
        phone.send(phone_request("INVITE", bridge, phone.port, "foreign", body=phone_sdp(41008)), bridge)
        phone.expect("SIP/2.0 180 ", "foreign")
        invite = SipMessage.parse(self.server.wait_sip("in", method="INVITE", call_id="foreign")["text"])
        # The INVITE's transaction by its Via, a BYE's by its CSeq: no transaction's (RFC 3261 17.1.3).
        stray = make_response(invite, 200, to_tag="pbx")
        stray.set("CSeq", ["1 BYE"])
        stray.set("Via", ["SIP/2.0/TCP %s:1;branch=z9hG4bKts-foreign" % LOOPBACK] + invite.values("Via"))
        self.server.command("send", tag="Sip0", text=stray.encode())
        self.sbc.wait_log("names a pending transaction of another method; dropped")

        # The call goes on until the phone cancels it, and its media leave the RTP socket with it.
        branch = "z9hG4bK-foreign-invite-1"
        phone.send(phone_request("CANCEL", bridge, phone.port, "foreign", branch=branch), bridge)
        self.assertEqual("1 CANCEL", phone.expect("SIP/2.0 200 ", "foreign").first("CSeq"))
        self.assertEqual("1 INVITE", phone.expect("SIP/2.0 487 ", "foreign").first("CSeq"))
        phone.send(phone_request("ACK", bridge, phone.port, "foreign", branch=branch), bridge)
        self.sbc.wait_log("Call session ID foreign is removed from map")
        self.sbc.wait_log(re.compile(r"Media connection mapping \[[0-9a-f]+ -> mc\{ 127\.0\.0\.1:41008 .*\] is removed"))

    def test_answer_crossing_the_phones_cancel_reaches_the_phone(self):
        phone, bridge = self.phone, self.bridge
        self.server.command("pbx_policy", invite=[100, 180], ok_crosses_cancel=True)
        phone.send(phone_request("INVITE", bridge, phone.port, "crossed", body=phone_sdp(41006)), bridge)
        phone.expect("SIP/2.0 180 ", "crossed")
        phone.send(phone_request("CANCEL", bridge, phone.port, "crossed", branch="z9hG4bK-crossed-invite-1"), bridge)
        answers = [phone.expect("SIP/2.0 200 ", "crossed") for _ in range(2)]
        ok = {answer.first("CSeq"): answer for answer in answers}.get("1 INVITE")
        self.assertEqual(["1 CANCEL", "1 INVITE"], sorted(answer.first("CSeq") for answer in answers))
        self.assert_points_at_bridge(ok)
        dialog = dict(to_tag=tag_of(ok.first("To")), request_uri=uri_of(ok.first("Contact")),
                      routes=ok.values("Record-Route"))
        phone.send(phone_request("ACK", bridge, phone.port, "crossed", **dialog), bridge)
        phone.send(phone_request("BYE", bridge, phone.port, "crossed", cseq=2, **dialog), bridge)
        self.server.wait_sip("in", method="ACK", call_id="crossed")
        self.server.wait_sip("in", method="BYE", call_id="crossed")
        self.assertEqual("2 BYE", phone.expect("SIP/2.0 200 ", "crossed").first("CSeq"))

    def test_pbx_cancels_its_ringing_call(self):
        invite = self.pbx_calls("pbx-cancel")
        self.server.command("pbx_cancel", call_id="pbx-cancel")
        cancel = self.phone.expect("CANCEL ", "pbx-cancel")
        self.assertEqual(invite.first("Via"), cancel.first("Via"))
        self.phone.answer(self.bridge, cancel, 200)
        self.phone.answer(self.bridge, invite, 487)
        self.server.wait_sip("in", status=200, cseq="1 CANCEL")
        self.server.wait_sip("in", status=487, cseq="1 INVITE")
        self.phone.expect("ACK ", "pbx-cancel")

    def test_pbx_cancel_before_the_phone_rings_reaches_it_after_its_provisional(self):
        phone, bridge = self.phone, self.bridge
        self.server.command("pbx_call", call_id="early-cancel", to="sip:phone@%s:%d" % (LOOPBACK, phone.port))
        invite = phone.expect("INVITE ", "early-cancel")
        self.server.command("pbx_cancel", call_id="early-cancel")
        self.server.wait_sip("out", method="CANCEL", call_id="early-cancel")
        # The phone rings only 0.6 s after the INVITE: until then no CANCEL may reach it (RFC 3261 9.1).
        before_ringing = phone.collect(0.6)
        self.assertEqual([], [data for data, _ in before_ringing if data.startswith(b"CANCEL ")])
        phone.answer(bridge, invite, 180)
        cancel = phone.expect("CANCEL ", "early-cancel")
        self.assertEqual(invite.first("Via"), cancel.first("Via"))
        phone.answer(bridge, cancel, 200)
        phone.answer(bridge, invite, 487)
        self.server.wait_sip("in", status=180, cseq="1 INVITE")
        self.server.wait_sip("in", status=200, cseq="1 CANCEL")
        self.server.wait_sip("in", status=487, cseq="1 INVITE")
        phone.expect("ACK ", "early-cancel")

    def test_tunnel_lost_while_the_pbx_call_rings_cancels_it(self):
        invite = self.pbx_calls("lost-ringing")
        self.server.command("close")
        cancel = self.phone.expect("CANCEL ", "lost-ringing", seconds=10)
        self.assertEqual(invite.first("Via"), cancel.first("Via"))
        self.phone.answer(self.bridge, cancel, 200)
        self.phone.answer(self.bridge, invite, 487)
        self.phone.expect("ACK ", "lost-ringing")


if __name__ == "__main__":
    sbc_harness.main()
