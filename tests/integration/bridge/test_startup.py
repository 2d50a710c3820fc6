#!/usr/bin/python3
"""Start-up of the executable with real bridges: a bad section is reported and skipped while a good one
binds its SIP and RTP ports and connects its tunnel; a second bridge on a taken SIP port is dropped
while the first keeps working."""

import re

import sbc_harness
from sbc_harness import (LOOPBACK, BridgeTest, bridge_section, free_port, phone_request, rtp_ports, udp_ports_bound,
                         wait_for)


class StartUp(BridgeTest):
    def test_good_bridge_starts_beside_a_bad_one(self):
        server = self.start_server()
        server.command("expect_first_packet", tunnel_id=1001, password_hex=b"secret".hex(), name_hex=b"Good".hex())
        sip_port = free_port()
        bad = bridge_section("Bad", server.port, free_port(), ID=None)
        sbc = self.start_sbc([("Bad", bad), ("Good", bridge_section("Good", server.port, sip_port))])
        log = sbc.wait_log("Failed to build bridge by config [Bridge/Bad]\nError: Invalid bridge's configuration!\n"
                           "  ** ID is not set\n")
        sbc.wait_sip_port(sip_port)
        first = server.wait_event(lambda e: e["event"] == "first_packet", 10, "the good bridge's first packet")
        self.assertTrue(first["valid"], first["problems"])
        log = sbc.wait_log("Tunnel host unique ID=sbc.%08x\n" % first["mac_hash"])
        ports, given_up = rtp_ports(log), [port for port in rtp_ports(log, keep_odd=True) if port % 2]
        self.assertEqual(4, len(ports), log[-3000:])
        self.assertEqual(sorted(set(ports)), ports)
        self.assertTrue(all(port < ports[0] for port in given_up), (given_up, ports))
        bound = wait_for(lambda: (lambda now: now if set(ports) <= now else None)(udp_ports_bound()), 5,
                         "the RTP ports bound")
        self.assertEqual(set(), set(given_up) & bound)
        self.assertEqual(1, len(server.find(lambda e: e["event"] == "connected")))

    def test_second_bridge_on_a_taken_sip_port_is_dropped_and_the_first_works(self):
        server = self.start_server()
        sip_port = free_port()
        sbc = self.start_sbc([("A", bridge_section("A", server.port, sip_port)),
                              ("B", bridge_section("B", server.port, sip_port, ID="1002"))])
        sbc.wait_log(re.compile(r"\n\*\* Resip exception caught while starting bridge 'B' \(1002\)\n ! Exception: \S"))
        sbc.wait_sip_port(sip_port)
        first = server.wait_event(lambda e: e["event"] == "first_packet", 10, "bridge A's first packet")
        self.assertEqual(b"A".hex(), first["name_hex"])
        # Bridge A relays a phone's request to the PBX and its answer back.
        phone = self.udp_phone()
        phone.send(phone_request("OPTIONS", (LOOPBACK, sip_port), phone.port, "options-1"), (LOOPBACK, sip_port))
        server.wait_sip("in", method="OPTIONS", call_id="options-1")
        answers = phone.collect(5, until=lambda got: got)
        self.assertTrue(answers and answers[0][0].startswith(b"SIP/2.0 200 OK\r\n"), answers)
        self.assertEqual(1, len(server.find(lambda e: e["event"] == "connected")))


if __name__ == "__main__":
    sbc_harness.main()
