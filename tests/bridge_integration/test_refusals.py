#!/usr/bin/python3
"""Requests the bridge answers itself: without a configured PBX every phone request gets 503 with the
bridge's Warning and nothing reaches the tunnel (an ACK gets no answer at all); with the tunnel down a
request gets 480 "Tunnel is not connected"."""

import re
import socket

import sbc_harness
from sbc_harness import LOOPBACK, BridgeTest, bridge_section, free_port, phone_request

WARNING_503 = re.compile(r'\r\nWarning: 399 \S+ "SIP PBX address is not configured here"\r\n')
QUIET_S = 1.5  # how long a request that must get no answer is watched


class Refusals(BridgeTest):
    def exchange(self, phone, bridge, method, call_id, **fields):
        """Sends one request; returns the final responses to it (CSeq method matched) seen within 5 s."""
        phone.send(phone_request(method, bridge, phone.port, call_id, **fields), bridge)
        finals = lambda got: [data for data, _ in got if re.match(rb"SIP/2\.0 [2-6]\d\d ", data) and
                              ("\r\nCall-ID: %s\r\n" % call_id).encode() in data]
        return [data.decode("latin-1") for data in finals(phone.collect(5, until=finals))]

    def test_without_pbx_requests_get_503_and_an_ack_nothing(self):
        bridge = self.start_bridge(PbxSipIP=None, PbxSipPort=None)
        phone = self.udp_phone()
        for method, call_id in (("INVITE", "no-pbx-invite"), ("BYE", "no-pbx-bye")):
            answers = self.exchange(phone, bridge, method, call_id)
            self.assertEqual(1, len(answers), answers)
            self.assertTrue(answers[0].startswith("SIP/2.0 503 Service Unavailable\r\n"), answers[0])
            self.assertRegex(answers[0], WARNING_503)
            self.assertIn("\r\nCSeq: 1 %s\r\n" % method, answers[0])
        # The INVITE's 503 is acknowledged (the stack keeps that ACK); then an ACK of a dialog of its own.
        phone.send(phone_request("ACK", bridge, phone.port, "no-pbx-invite", branch="z9hG4bK-no-pbx-invite-invite"),
                   bridge)
        phone.send(phone_request("ACK", bridge, phone.port, "no-pbx-ack", to_tag="pbx1"), bridge)
        late = [data for data, _ in phone.collect(QUIET_S) if b"no-pbx-ack" in data]
        self.assertEqual([], late)
        self.sbc.wait_log("Got local SIP message:\nACK ")
        self.assertEqual([], self.server.sip("in"))

    def test_tunnel_down_requests_get_480(self):
        nobody = free_port(kind=socket.SOCK_STREAM)
        sip_port = free_port()
        sbc = self.start_sbc([("A", bridge_section("A", nobody, sip_port))])
        sbc.wait_sip_port(sip_port)
        bridge = (LOOPBACK, sip_port)
        phone = self.udp_phone()
        answers = self.exchange(phone, bridge, "INVITE", "no-tunnel-invite")
        self.assertEqual(1, len(answers), answers)
        self.assertTrue(answers[0].startswith("SIP/2.0 480 Tunnel is not connected\r\n"), answers[0])
        sbc.wait_log("Tunnel is not connected! SIP message is not sent: ")
        phone.send(phone_request("ACK", bridge, phone.port, "no-tunnel-ack", to_tag="pbx1"), bridge)
        self.assertEqual([], [data for data, _ in phone.collect(QUIET_S) if b"no-tunnel-ack" in data])


if __name__ == "__main__":
    sbc_harness.main()
