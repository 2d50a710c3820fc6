#!/usr/bin/python3
"""A host firewall that drops UDP to the tunnel server: every send of the UDP channel's token fails with
EPERM. The bridge tries it again about once a second, writes the failure once (then a count every 10 s),
does not spin, keeps its tunnel, and acknowledges the channel once the firewall lets the token through.
Runs in a network namespace of its own with nftables; skipped where none can be made."""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bridge"))

import sbc_harness  # noqa: E402
from sbc_harness import BridgeTest  # noqa: E402

WATCH_S = 3.0
FAILURE = re.compile(r"Sending data \(\d+ bytes\) to UDP channel has failed with error code 1! Operation not permitted")
TABLE = "sbcfirewall"


def nft(*arguments):
    subprocess.run(["nft"] + list(arguments), check=True, stdout=subprocess.DEVNULL)


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def dropped_datagrams():
    listing = subprocess.run(["nft", "list", "table", "inet", TABLE], check=True, capture_output=True,
                             text=True).stdout
    found = re.search(r"counter packets (\d+)", listing)
    return int(found.group(1)) if found else 0


class Firewall(BridgeTest):
    def setUp(self):
        super().setUp()
        if not os.environ.get("SBC_TEST_NAMESPACE"):
            self.skipTest("no network namespace of its own could be made (needs root and unshare)")
        if not shutil.which("nft"):
            self.skipTest("nft (package nftables) is not installed")

    def test_a_token_the_firewall_refuses_is_retried_once_a_second_without_flood_or_spin(self):
        server = self.start_server()
        nft("add", "table", "inet", TABLE)
        nft("add", "chain", "inet", TABLE, "out", "{ type filter hook output priority 0; }")
        nft("add", "rule", "inet", TABLE, "out", "udp", "dport", str(server.port), "counter", "drop")
        self.addCleanup(subprocess.run, ["nft", "delete", "table", "inet", TABLE], stderr=subprocess.DEVNULL)
        self.start_bridge(log_level="INFO")

        server.command("udp_apdu", text="firewalled")
        self.sbc.wait_log(FAILURE, 5)
        lines_before = self.sbc.log().count("\n")
        cpu_before = cpu_seconds(self.sbc.process.pid)
        sends_before = dropped_datagrams()
        time.sleep(WATCH_S)
        lines = self.sbc.log().count("\n") - lines_before
        cpu = cpu_seconds(self.sbc.process.pid) - cpu_before
        sends = dropped_datagrams() - sends_before
        sys.stderr.write("firewalled token: %d lines, %.2f CPU seconds, %d sends in %g s\n" % (lines, cpu, sends, WATCH_S))

        self.assertEqual(1, len(FAILURE.findall(self.sbc.log())), "the failure is written once, then counted")
        self.assertLessEqual(lines, 10)
        self.assertLess(cpu, 0.5, "the run loop spun on the failing send")
        self.assertGreaterEqual(sends, 2, "the token is tried again")
        self.assertLessEqual(sends, WATCH_S + 2, "tried again more often than once a second")
        self.assertNotIn("Tunnel disconnected", self.sbc.log())

        # The firewall lets the token through: the next try opens the channel.
        nft("delete", "table", "inet", TABLE)
        self.sbc.wait_log("UDP channel is acknowledged", 5)


if __name__ == "__main__":
    sbc_harness.main()
