#!/usr/bin/python3
"""The executable with few descriptors to spare. At start-up the RTP socket pool stops at the first socket
the system will not make, with an ERR line that names the cause and what it has, and the tunnel socket that
cannot be made is retried at the reconnection interval, never used. At the steady state's count, a PBX
INVITE whose handling needs one more socket is answered 503 and leaves no media mapping behind; once
descriptors are back the next call goes through."""

import os
import re
import resource
import subprocess

import sbc_harness
from sbc_harness import LOOPBACK, BridgeTest, bridge_section, free_port, wait_for

FEW_DESCRIPTORS = (12, 30, 40)


def sanitized():
    """A sanitizer's runtime needs descriptors of its own: the limits here would test it, not us."""
    libraries = subprocess.run(["ldd", sbc_harness.SBC], stdout=subprocess.PIPE, text=True).stdout
    return re.search(r"lib[at]san", libraries) is not None


def lowest_free_descriptor(pid):
    used = {int(name) for name in os.listdir("/proc/%d/fd" % pid)}
    return next(number for number in range(len(used) + 1) if number not in used)


class FewDescriptors(BridgeTest):
    def setUp(self):
        super().setUp()
        if sanitized():
            self.skipTest("sanitizer build")

    def test_start_up_stops_the_pool_and_never_uses_a_tunnel_socket_it_could_not_make(self):
        for nofile in FEW_DESCRIPTORS:
            with self.subTest(nofile=nofile):
                self.start_server()
                sections = [("A", bridge_section("A", self.server.port, free_port(), NumRtpPorts="32"))]
                # A folder of its own for each run, so that each reads only its own log.
                workdir = os.path.join(self.dir, "nofile-%d" % nofile)
                os.mkdir(workdir)
                sbc = sbc_harness.Sbc(workdir, sections, general={"ReconnectInterval": "1"}, nofile=nofile)
                self.addCleanup(sbc.close)
                sbc.wait_log(re.compile(r"RTP sockets stop at \d+ of 32: no socket can be created "
                                              r"\(Too many open files\)"))
                # At start, at the first pass and an interval later: the socket is retried, never used.
                wait_for(lambda: sbc.log().count("Failed to create socket: Too many open files") >= 3, 15,
                         "two more attempts at the tunnel socket", alive=lambda: sbc.process.poll() is None)
                log = sbc.log()
                self.assertNotIn("Bad file descriptor", log)
                self.assertNotIn("Making TCP connection", log)
                self.assertNotIn("Can not bind RTP socket", log)
                self.assertIsNone(sbc.process.poll(), "the process ended")
                sbc.close()
                self.server.close()

    def test_a_pbx_invite_that_runs_out_of_descriptors_is_answered_503_and_leaves_no_mapping(self):
        bridge = self.start_bridge(NumRtpPorts="8")
        self.server.wait_event(lambda e: e["event"] == "packet" and e["tag"] == "YSMA", 10, "the first packet")
        phone = self.udp_phone()
        pid = self.sbc.process.pid
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free_descriptor(pid), hard))
        try:
            self.server.command("pbx_call", call_id="no-descriptor", to="sip:phone@%s:%d" % (LOOPBACK, phone.port))
            self.server.wait_sip("in", status=503, call_id="no-descriptor")
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        log = self.sbc.log()
        self.assertIn("failed midway; answered 503 Service Unavailable", log)
        self.assertEqual(log.count("] is added"), log.count("] is removed"), "a media mapping was left behind")

        self.server.command("pbx_call", call_id="descriptors-back", to="sip:phone@%s:%d" % (LOOPBACK, phone.port))
        phone.expect("INVITE ", "descriptors-back")
        self.assertEqual(self.server.sip("in", status=503, call_id="descriptors-back"), [])


if __name__ == "__main__":
    sbc_harness.main()
