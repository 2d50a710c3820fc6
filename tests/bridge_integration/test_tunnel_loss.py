#!/usr/bin/python3
"""The tunnel lost during a phone's call: an answered call is ended toward the phone with a BYE of the
bridge's own, an unanswered one with 480 "Tunnel is disconnected"; several calls are ended in the order
of their Call-IDs."""

import sbc_harness
from sbc_harness import LOOPBACK, PBX_ADDRESS, BridgeTest, free_even_port, phone_request
from tunnelpeer.sipmsg import SipMessage, tag_of, uri_of

PHONE_SDP = "v=0\r\no=phone 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio %d RTP/AVP 0\r\n"

LOST_LINE = "Tunnel disconnected. Terminating all active calls."


class TunnelLost(BridgeTest):
    def test_answered_call_gets_a_bye(self):
        bridge = self.start_bridge()
        phone = self.sipp("phone_answered_then_bye.xml", bridge, variables={"rtp_port": free_even_port()})
        self.server.wait_sip("in", method="ACK")
        self.server.command("close")
        phone.wait()
        self.sbc.wait_log(LOST_LINE)

        invite = SipMessage.parse(phone.sent("INVITE")[0])
        pbx_tag = tag_of(SipMessage.parse(phone.received("SIP/2.0 200 OK")[0]).first("To"))
        bye = SipMessage.parse(phone.received("BYE")[0])
        self.assertEqual("BYE sip:100@%s:%d SIP/2.0" % (LOOPBACK, phone.port), bye.start)
        self.assertEqual("1 BYE", bye.first("CSeq"))
        self.assertEqual(invite.first("From"), bye.first("To"))
        self.assertEqual("<sip:200@%s:%d>;tag=%s" % (PBX_ADDRESS + (pbx_tag,)), bye.first("From"))
        self.assertEqual(invite.call_id, bye.call_id)
        self.assertEqual("70", bye.first("Max-Forwards"))
        self.assertEqual(1, len(phone.received("BYE")))

    def test_unanswered_call_gets_480(self):
        bridge = self.start_bridge()
        self.server.command("pbx_policy", invite=[100, 180])
        phone = self.sipp("phone_call_refused.xml", bridge)
        self.server.wait_sip("out", status=180)
        self.server.command("close")
        phone.wait()
        self.sbc.wait_log(LOST_LINE)
        refusal = phone.received("SIP/2.0 480")
        self.assertTrue(refusal and refusal[0].startswith("SIP/2.0 480 Tunnel is disconnected\r\n"), refusal)
        self.assertEqual(phone.sent("INVITE")[0].split("\r\nVia: ", 1)[1].split("\r\n", 1)[0],
                         SipMessage.parse(refusal[0]).first("Via"))

    def test_calls_are_ended_in_call_id_order(self):
        bridge = self.start_bridge()
        phone = self.udp_phone()
        call_ids = ["lost-b", "lost-c", "lost-a"]
        for call_id in call_ids:
            phone.send(phone_request("INVITE", bridge, phone.port, call_id, body=PHONE_SDP % (free_even_port())),
                       bridge)
            answered = lambda got: [data for data, _ in got if data.startswith(b"SIP/2.0 200 ") and
                                    ("\r\nCall-ID: %s\r\n" % call_id).encode() in data]
            received = answered(phone.collect(5, until=answered))
            self.assertTrue(received, "no 200 for " + call_id)
            ok = SipMessage.parse(received[0].decode("latin-1"))
            phone.send(phone_request("ACK", bridge, phone.port, call_id, to_tag=tag_of(ok.first("To")),
                                     request_uri=uri_of(ok.first("Contact")), routes=ok.values("Record-Route")),
                       bridge)
            self.server.wait_sip("in", method="ACK", call_id=call_id)
        self.server.command("close")
        byes = lambda got: [data for data, _ in got if data.startswith(b"BYE ")]
        received = byes(phone.collect(10, until=lambda got: len(byes(got)) >= len(call_ids)))
        self.assertEqual(sorted(call_ids), sorted(SipMessage.parse(data.decode("latin-1")).call_id
                                                  for data in received))
        log = self.sbc.wait_log(LOST_LINE)
        positions = [log.find("Terminating call session " + call_id + "\n") for call_id in sorted(call_ids)]
        self.assertTrue(all(position > 0 for position in positions), positions)
        self.assertEqual(sorted(positions), positions)


if __name__ == "__main__":
    sbc_harness.main()
