#!/usr/bin/python3
"""A call from a sipp phone through the bridge to the PBX behind the tunnel: INVITE with SDP, ACK, BYE.
Checked on both sides: what the PBX received (the bridge's Record-Route entry on top, no Via added, the
Request-URI retargeted to the PBX, Max-Forwards decreased) and what the phone received (its own Via
alone, the SDP pointing at the bridge's RTP socket)."""

import sbc_harness
from sbc_harness import LOOPBACK, PBX_ADDRESS, BridgeTest, free_even_port, rtp_ports, sdp_address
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


if __name__ == "__main__":
    sbc_harness.main()
