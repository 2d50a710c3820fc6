#!/usr/bin/python3
"""A call from the PBX behind the tunnel to a sipp phone: the phone sees the bridge's Via on top, with
the transaction id of the tunnel's top Via, the tunnel's Vias below it unchanged, the bridge's
Record-Route entry on top of the PBX side's and an SDP that points at the bridge's RTP socket; the phone's
answers reach the PBX with their Vias unchanged, and the PBX's ACK and BYE reach the phone. With the PBX's
own Record-Route on its INVITE, the PBX's ACK and either side's BYE still reach the other side. Route sets
from the tunnel, strict and loose, end at the phone with the Request-URI and Route the bridge makes of them."""

import sbc_harness
from sbc_harness import LOOPBACK, PBX_ADDRESS, BridgeTest, free_even_port, phone_sdp, rtp_ports, sdp_address
from tunnelpeer.sipmsg import SipMessage, branch_of, make_response, transaction_id

PBX_RECORD_ROUTE = "<sip:pbx@%s:%d;lr>" % PBX_ADDRESS


class PbxCallsPhone(BridgeTest):
    def test_call_crosses_the_bridge_both_ways(self):
        bridge = self.start_bridge()
        record_route = "<sip:TarvokSBC@%s:%d;user=proxy;tnlid=%s>" % (LOOPBACK, bridge[1], self.unique_id())
        phone = self.sipp("phone_answers.xml", variables={"rtp_port": free_even_port()})
        self.server.command("pbx_call", call_id="pbx-call-1", to="sip:phone@%s:%d" % (LOOPBACK, phone.port),
                            headers=[["Record-Route", PBX_RECORD_ROUTE]])
        self.server.wait_sip("in", status=200, cseq="1 INVITE")
        self.server.wait_sip("out", method="ACK")
        self.server.command("pbx_bye", call_id="pbx-call-1")
        self.server.wait_sip("in", status=200, cseq="2 BYE")
        phone.wait()

        sent = SipMessage.parse(self.server.sip("out", method="INVITE")[0]["text"])
        invite = SipMessage.parse(phone.received("INVITE")[0])
        own_via, *tunnel_vias = invite.values("Via")
        self.assertTrue(own_via.startswith("SIP/2.0/UDP %s:%d;" % bridge), own_via)
        expected_id = transaction_id(branch_of(sent.first("Via")))
        self.assertEqual("z9hG4bK-524287-2---" + expected_id, branch_of(own_via))
        self.assertEqual(sent.values("Via"), tunnel_vias)
        self.assertEqual([record_route, PBX_RECORD_ROUTE], invite.values("Record-Route"))
        self.assertEqual("69", invite.first("Max-Forwards"))
        address, port = sdp_address(invite.encode())
        self.assertEqual(LOOPBACK, address)
        self.assertIn(port, rtp_ports(self.sbc.log()))

        answer = SipMessage.parse(self.server.sip("in", status=200, cseq="1 INVITE")[0]["text"])
        self.assertEqual(invite.values("Via"), answer.values("Via"))
        # The PBX side gets back the route set it recorded, without the bridge's entry.
        self.assertEqual([PBX_RECORD_ROUTE], answer.values("Record-Route"))
        for method in ("ACK", "BYE"):
            request = SipMessage.parse(phone.received(method)[0])
            self.assertEqual("%s sip:phone@%s:%d SIP/2.0" % (method, LOOPBACK, phone.port), request.start)
            from_pbx = SipMessage.parse(self.server.sip("out", method=method)[0]["text"])
            self.assertEqual(transaction_id(branch_of(from_pbx.first("Via"))),
                             transaction_id(branch_of(request.first("Via"))))

    def test_dialog_holds_with_the_pbxs_own_record_route(self):
        bridge = self.start_bridge()
        phone = self.udp_phone()
        for call_id, pbx_hangs_up in (("pbx-rr-phone-bye", False), ("pbx-rr-pbx-bye", True)):
            self.server.command("pbx_call", call_id=call_id, to="sip:phone@%s:%d" % (LOOPBACK, phone.port),
                                headers=[["Record-Route", PBX_RECORD_ROUTE]])
            invite = phone.expect("INVITE ", call_id)
            phone.answer(bridge, invite, 200, phone_sdp(free_even_port()))
            phone.expect("ACK ", call_id)
            if pbx_hangs_up:
                self.server.command("pbx_bye", call_id=call_id)
                phone.answer(bridge, phone.expect("BYE ", call_id), 200)
                self.server.wait_sip("in", status=200, cseq="2 BYE", call_id=call_id)
            else:
                phone.send(*phone.dialog_request("BYE", invite, 1))
                self.server.wait_sip("in", method="BYE", call_id=call_id)
                self.assertEqual("1 BYE", phone.expect("SIP/2.0 200 ", call_id).first("CSeq"))

    def test_route_sets_from_the_tunnel(self):
        bridge = self.start_bridge()
        phone = self.udp_phone()
        us = "sip:TarvokSBC@%s:%d" % bridge
        own_record_route = "%s;user=proxy;tnlid=%s" % (us, self.unique_id())
        target = "sip:phone@%s:%d" % (LOOPBACK, phone.port)
        proxy = "<sip:proxy@127.0.0.9:5099;lr>"
        # (Request-URI, Route from the tunnel) -> (Request-URI, Route at the phone)
        cases = [((target, ["<%s;lr>" % us]), (target, [])),
                 ((target, ["<%s;lr>" % us, proxy]), (target, [proxy])),
                 # Strict routing toward the bridge: the Route is the target and nothing naming the bridge
                 # is left, whether the Request-URI is the bridge's Record-Route value or only its address.
                 ((own_record_route, ["<%s>" % target]), (target, [])),
                 ((us, ["<%s>" % target]), (target, [])),
                 # The Request-URI names the bridge and the first Route is loose: that Route becomes the
                 # Request-URI and the request goes there, not back into the bridge.
                 ((us, ["<%s;lr>" % target]), (target + ";lr", []))]
        for number, ((request_uri, route), (expected_uri, expected_route)) in enumerate(cases):
            call_id = "route-%d" % number
            self.server.command("pbx_call", call_id=call_id, to=target, request_uri=request_uri, route=route)
            invites = lambda got: [SipMessage.parse(data.decode("latin-1")) for data, _ in got
                                   if data.startswith(b"INVITE ") and call_id.encode() in data]
            received = invites(phone.collect(5, until=invites))
            self.assertTrue(received, "case %d: no INVITE reached the phone" % number)
            invite = received[0]
            self.assertEqual("INVITE %s SIP/2.0" % expected_uri, invite.start, number)
            self.assertEqual(expected_route, invite.values("Route"), number)
            phone.send(make_response(invite, 486, to_tag="busy").encode(), bridge)
            self.server.wait_sip("in", status=486, call_id=call_id)


if __name__ == "__main__":
    sbc_harness.main()
