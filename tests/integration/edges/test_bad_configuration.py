#!/usr/bin/python3
"""Bad values in a bridge's section, as a user writes them, through the executable: each one is reported
with its section's full name and its own error text, the section is skipped, and when no bridge is left
the process exits with code 1. A section whose values read well but whose SIP address cannot be bound
fails at its start, with the same exit code when it was the only one."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bridge"))

import sbc_harness  # noqa: E402
from sbc_harness import BridgeTest, bridge_section, free_port  # noqa: E402

RUN_LIMIT_S = 20
FAILED = "Failed to build bridge by config [Bridge/%s]\nError: Invalid bridge's configuration!\n  ** %s\n"

# (section name, keys changed from a working section (None: left out), error text). Names sort in the
# table's order, which is the order the sections are read in.
BAD_SECTIONS = [
    ("A01", {"ID": None}, "ID is not set"),
    ("A02", {"ID": "0"}, "Invalid value for ID: '0'. Should be positive integer value"),
    ("A03", {"ID": "office"}, "Invalid value for ID: 'office'. Should be positive integer value"),
    ("A04", {"ID": ""}, "Invalid value for ID: ''. Should be positive integer value"),
    ("A05", {"Password": None}, "Password is not set"),
    ("A06", {"TunnelAddr": None}, "TunnelAddr is not set"),
    ("A07", {"TunnelAddr": "127.0.0.01"}, "Invalid IP addres set for TunnelAddr: 127.0.0.01"),
    ("A08", {"TunnelPort": None}, "TunnelPort is not set"),
    ("A09", {"TunnelPort": "tunnel"}, "TunnelPort is not set"),
    ("A10", {"TunnelPort": "999"}, "Invalid port is set for TunnelPort: 999"),
    ("A11", {"TunnelPort": "65535"}, "Invalid port is set for TunnelPort: 65535"),
    ("A12", {"TunnelPort": "-5000"}, "Invalid port is set for TunnelPort: -5000"),
    ("A13", {"TunnelAddr": "", "TunnelPort": None}, "TunnelAddr is not set"),
    # An empty address would be 0.0.0.0, this machine, not a tunnel server.
    ("A14", {"TunnelAddr": ""}, "TunnelAddr is not set"),
]


class BadConfiguration(BridgeTest):
    def run_to_exit(self, bridges):
        sbc = self.start_sbc(bridges)
        try:
            code = sbc.process.wait(timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.fail("the process still runs with no bridge left")
        return code, sbc.log()

    def test_every_bad_value_is_reported_and_no_bridge_left_exits_with_1(self):
        port = free_port()
        code, log = self.run_to_exit([(name, bridge_section(name, port, free_port(), **keys))
                                      for name, keys, _ in BAD_SECTIONS])
        self.assertEqual(1, code)
        positions = []
        for name, _, text in BAD_SECTIONS:
            expected = FAILED % (name, text)
            self.assertIn(expected, log, name)
            self.assertEqual(1, log.count(expected), name)
            positions.append(log.find(expected))
        self.assertEqual(sorted(positions), positions)
        self.assertNotIn("Bridge config: ", log)  # no section got as far as its dump

    def test_sip_address_that_cannot_be_bound_fails_the_start_and_exits_with_1(self):
        # A documentation address (TEST-NET-1) is no address of this machine: the bind fails, nothing is sent.
        code, log = self.run_to_exit([("Only", bridge_section("Only", free_port(), free_port(),
                                                              LocalSipAddr="192.0.2.1"))])
        self.assertEqual(1, code)
        self.assertIn("exception caught while starting bridge 'Only' (1001)\n ! Exception: ", log)

if __name__ == "__main__":
    sbc_harness.main()
