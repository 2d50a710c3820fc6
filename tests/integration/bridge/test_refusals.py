#!/usr/bin/python3
"""Requests the bridge answers itself: without a configured PBX every phone request gets 503 with the
bridge's Warning and nothing reaches the tunnel (an ACK gets no answer at all); with the tunnel down a
request gets 480 "Tunnel is not connected". A request whose Max-Forwards is used up goes no further:
from a phone it is answered 483, from the tunnel it is dropped; one without Max-Forwards gets none. A
request whose Request-URI cannot be read goes no further, from either side."""

import re
import socket

import sbc_harness
from sbc_harness import LOOPBACK, BridgeTest, bridge_section, free_port, phone_request
from tunnelpeer.sipmsg import SipMessage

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
        phone.send(phone_request("ACK", bridge, phone.port, "no-pbx-invite", branch="z9hG4bK-no-pbx-invite-invite-1"),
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

    def test_max_forwards_used_up_or_absent(self):
        bridge = self.start_bridge()
        phone = self.udp_phone()
        answers = self.exchange(phone, bridge, "OPTIONS", "hops-0", max_forwards=0)
        self.assertEqual(1, len(answers), answers)
        self.assertTrue(answers[0].startswith("SIP/2.0 483 Too Many Hops\r\n"), answers[0])
        phone.send(phone_request("ACK", bridge, phone.port, "hops-0-ack", to_tag="pbx1", max_forwards=0), bridge)
        self.assertEqual([], [data for data, _ in phone.collect(QUIET_S) if b"hops-0-ack" in data])
        self.assertEqual([], self.server.sip("in", call_id="hops-0") + self.server.sip("in", call_id="hops-0-ack"))
        phone.send(phone_request("OPTIONS", bridge, phone.port, "hops-none", max_forwards=None), bridge)
        self.assertEqual([], SipMessage.parse(self.server.wait_sip("in", call_id="hops-none")["text"])
                         .values("Max-Forwards"))

        target = "sip:phone@%s:%d" % (LOOPBACK, phone.port)
        self.server.command("pbx_call", call_id="tunnel-hops-0", to=target, max_forwards=0)
        self.server.command("pbx_call", call_id="tunnel-hops-none", to=target, max_forwards=None)
        invites = lambda got: [data for data, _ in got if data.startswith(b"INVITE ") and b"tunnel-hops-none" in data]
        received = phone.collect(5, until=invites)
        self.assertEqual([], [data for data, _ in received if b"tunnel-hops-0" in data])
        self.assertTrue(invites(received), received)
        self.assertEqual([], SipMessage.parse(invites(received)[0].decode("latin-1")).values("Max-Forwards"))

    def test_unreadable_request_uri_goes_no_further(self):
        # An empty user part with an '@' later on: written back, it would read as another URI or none.
        unreadable = "sip:@127.9.9.9;b=@"
        bridge = self.start_bridge()
        phone = self.udp_phone()
        phone.send(phone_request("OPTIONS", bridge, phone.port, "bad-uri-phone", request_uri=unreadable), bridge)
        phone.send(phone_request("OPTIONS", bridge, phone.port, "good-uri-phone"), bridge)
        self.server.wait_sip("in", call_id="good-uri-phone")
        self.assertEqual([], self.server.sip("in", call_id="bad-uri-phone"))

        target = "sip:phone@%s:%d" % (LOOPBACK, phone.port)
        self.server.command("pbx_call", call_id="bad-uri-tunnel", to=target, request_uri=unreadable)
        self.server.command("pbx_call", call_id="good-uri-tunnel", to=target)
        invites = lambda got: [data for data, _ in got if data.startswith(b"INVITE ") and b"good-uri-tunnel" in data]
        received = phone.collect(5, until=invites)
        self.assertTrue(invites(received), received)
        self.assertEqual([], [data for data, _ in received if b"bad-uri-tunnel" in data])


if __name__ == "__main__":
    sbc_harness.main()
