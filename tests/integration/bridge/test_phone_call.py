#!/usr/bin/python3
"""A call from a sipp phone through the bridge to the PBX behind the tunnel: INVITE with SDP, ACK, BYE.
Checked on both sides: what the PBX received (the bridge's Record-Route entry on top, no Via added, the
Request-URI retargeted to the PBX, Max-Forwards decreased) and what the phone received (its own Via
alone, the SDP pointing at the bridge's RTP socket). Route sets from the phones, strict and loose, reach
the PBX as the bridge rewrites them, its Record-Route entry above any the request carries. A stream the
PBX declines (port 0) reaches the phone declined."""

import sbc_harness
from sbc_harness import (LOOPBACK, PBX_ADDRESS, BridgeTest, free_even_port, phone_request, phone_sdp, rtp_ports,
                         sdp_address)
from tunnelpeer.sipmsg import SipMessage


class PhoneCallsPbx(BridgeTest):
    def test_call_crosses_the_bridge_both_ways(self):
        bridge = self.start_bridge()
        record_route = "<sip:TarvokSBC@%s:%d;user=proxy;tnlid=%s>" % (LOOPBACK, bridge[1], self.unique_id())
        phone_media = free_even_port()
        phone = self.sipp("phone_calls.xml", bridge, variables={"rtp_port": phone_media}, extra=["-d", "300"])
        phone.wait()

        sent_invite = SipMessage.parse(phone.sent("INVITE")[0])
        invite = SipMessage.parse(self.server.wait_sip("in", method="INVITE")["text"])
        self.assertEqual("INVITE sip:200@%s:%d SIP/2.0" % PBX_ADDRESS, invite.start)
        self.assertEqual([record_route], invite.values("Record-Route"))
        self.assertEqual(sent_invite.values("Via"), invite.values("Via"))
        self.assertEqual("69", invite.first("Max-Forwards"))
        self.assertEqual("<sip:200@%s:%d>" % PBX_ADDRESS, invite.first("To"))
        self.assertEqual(sent_invite.first("From"), invite.first("From"))
        self.assertEqual((LOOPBACK, phone_media), sdp_address(invite.encode()))

        # In-dialog requests come through the bridge's strict route to the PBX's contact.
        for method in ("ACK", "BYE"):
            request = SipMessage.parse(self.server.wait_sip("in", method=method)["text"])
            self.assertEqual("%s sip:pbx@%s:%d SIP/2.0" % ((method,) + PBX_ADDRESS), request.start)
            self.assertEqual([], request.values("Route"))
            self.assertEqual([record_route], request.values("Record-Route"))
            self.assertEqual(1, len(request.values("Via")))
            self.assertEqual("69", request.first("Max-Forwards"))
        self.server.wait_sip("out", status=200, cseq="2 BYE")

        ok = SipMessage.parse(phone.received("SIP/2.0 200 OK")[0])
        self.assertEqual("1 INVITE", ok.first("CSeq"))
        self.assertEqual(sent_invite.values("Via"), ok.values("Via"))
        self.assertEqual([record_route], ok.values("Record-Route"))
        address, port = sdp_address(ok.encode())
        self.assertEqual(LOOPBACK, address)
        self.assertIn(port, rtp_ports(self.sbc.log()))

    def test_route_sets_from_phones(self):
        bridge = self.start_bridge()
        record_route = "<sip:TarvokSBC@%s:%d;user=proxy;tnlid=%s>" % (LOOPBACK, bridge[1], self.unique_id())
        phone = self.udp_phone()
        us = "sip:TarvokSBC@%s:%d" % bridge
        own_record_route = record_route[1:-1]
        pbx = "sip:200@%s:%d" % PBX_ADDRESS
        proxy = "<sip:proxy@127.0.0.9:5099;lr>"
        # (Request-URI, Route from the phone) -> (Request-URI, Route at the PBX)
        cases = [(("sip:100@%s:%d" % bridge, []), ("sip:100@%s:%d" % PBX_ADDRESS, [])),
                 ((pbx, []), (pbx, [])),
                 ((pbx + ";transport=udp", []), (pbx + ";transport=udp", [])),
                 # A strict route through the bridge: the last Route value becomes the Request-URI.
                 ((own_record_route, ["<sip:pbx@%s:%d;x=1>" % PBX_ADDRESS]), ("sip:pbx@%s:%d;x=1" % PBX_ADDRESS, [])),
                 # A number dialled at the bridge, with the bridge as outbound proxy too: the number stays.
                 (("sip:200@%s:%d" % bridge, ["<sip:%s:%d;lr>" % bridge]), (pbx, [])),
                 # A loose route naming the bridge is removed; the rest stays; the target is the PBX.
                 (("sip:200@127.0.0.9:5000", ["<%s;lr>" % us, proxy]), (pbx, [proxy]))]
        for number, ((request_uri, routes), (expected_uri, expected_routes)) in enumerate(cases):
            call_id = "phone-route-%d" % number
            phone.send(phone_request("OPTIONS", bridge, phone.port, call_id, request_uri=request_uri, routes=routes,
                                     headers=[("Record-Route", proxy)]), bridge)
            options = SipMessage.parse(self.server.wait_sip("in", call_id=call_id)["text"])
            self.assertEqual("OPTIONS %s SIP/2.0" % expected_uri, options.start, number)
            self.assertEqual(expected_routes, options.values("Route"), number)
            self.assertEqual([record_route, proxy], options.values("Record-Route"), number)
            self.assertEqual(1, len(options.values("Via")), number)

    def test_video_declined_by_the_pbx_stays_declined(self):
        bridge = self.start_bridge()
        phone, media = self.udp_phone(), free_even_port()
        offer = phone_sdp(media) + "m=video %d RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" % (media + 2)
        ok = phone.place_call(bridge, "video", media, offer=offer)
        answered = SipMessage.parse(self.server.wait_sip("out", status=200, call_id="video")["text"])
        self.assertIn("m=video 0 RTP/AVP 96", answered.body.split("\r\n"))
        self.assertEqual(["m=video 0 RTP/AVP 96"], [line for line in ok.body.split("\r\n") if line[:7] == "m=video"])
        self.assertIn(sdp_address(ok.encode())[1], rtp_ports(self.sbc.log()))

    def test_refer_to_naming_the_bridge_is_pointed_at_the_pbx(self):
        bridge = self.start_bridge()
        phone = self.udp_phone()
        cases = [("<sip:300@%s:%d>" % bridge, "<sip:300@%s:%d>" % PBX_ADDRESS),
                 ("<sip:300@127.0.0.9:5000>", "<sip:300@127.0.0.9:5000>")]
        for number, (refer_to, expected) in enumerate(cases):
            call_id = "refer-%d" % number
            phone.send(phone_request("REFER", bridge, phone.port, call_id, headers=[("Refer-To", refer_to)]), bridge)
            refer = SipMessage.parse(self.server.wait_sip("in", call_id=call_id)["text"])
            self.assertEqual(expected, refer.first("Refer-To"), number)
            answers = phone.collect(5, until=lambda got: any(call_id.encode() in data for data, _ in got))
            self.assertTrue(any(data.startswith(b"SIP/2.0 202 ") for data, _ in answers), answers)


if __name__ == "__main__":
    sbc_harness.main()
