#!/usr/bin/python3
"""The tunnel lost during a phone's call: an answered call is ended toward the phone with a BYE of the
bridge's own, whose answer ends at the bridge (even once the tunnel is back), an unanswered one with 480
"Tunnel is disconnected"; several calls are ended in the order of their Call-IDs."""

import sbc_harness
from sbc_harness import LOOPBACK, PBX_ADDRESS, BridgeTest, free_even_port, phone_request
from tunnelpeer.sipmsg import SipMessage, tag_of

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

    def test_answer_to_the_bridges_bye_stays_out_of_the_next_connection(self):
        bridge = self.start_bridge(general={"ReconnectInterval": "0"})
        phone = self.udp_phone()
        phone.place_call(bridge, "ended", free_even_port())
        self.server.wait_sip("in", method="ACK", call_id="ended")
        lost_at = len(self.server.snapshot())
        self.server.command("close")
        bye = phone.expect("BYE ", "ended", seconds=10)
        self.server.wait_event(lambda e: e["event"] == "packet" and e["tag"] == "YSMA", 15, "the next connection",
                               start=lost_at)
        phone.answer(bridge, bye, 200)
        # A request sent after the answer marks the point by which the answer would have crossed.
        phone.send(phone_request("OPTIONS", bridge, phone.port, "after-ended"), bridge)
        self.server.wait_sip("in", call_id="after-ended")
        self.assertEqual([], [event["text"] for event in self.server.sip("in", call_id="ended", status=200)])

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
            phone.place_call(bridge, call_id, free_even_port())
            self.server.wait_sip("in", method="ACK", call_id=call_id)
        self.server.command("close")
        for call_id in call_ids:
            phone.expect("BYE ", call_id, seconds=10)
        log = self.sbc.wait_log(LOST_LINE)
        positions = [log.find("Terminating call session " + call_id + "\n") for call_id in sorted(call_ids)]
        self.assertTrue(all(position > 0 for position in positions), positions)
        self.assertEqual(sorted(positions), positions)


if __name__ == "__main__":
    sbc_harness.main()
