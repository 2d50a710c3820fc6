#!/usr/bin/python3
"""`make run` beside one that already runs: the second refuses before it touches anything (the running
test server's log above all), and once the first has ended the next one starts. A run from another
checkout, or any run whose ports another program holds, names the port and starts nothing. A stand-in takes the
system's place, so only the script and the test tunnel server run. Where root may make one, the test
runs in a network namespace of its own with loopback alone, as the server's port is fixed.

usage: test_run_with_test_pbx.py <run-with-test-pbx> [unittest arguments...]
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = None
WAIT_S = 15


def enter_own_network():
    if os.environ.get("SBC_TEST_NAMESPACE") or os.geteuid() != 0 or not (shutil.which("unshare") and
                                                                           shutil.which("ip")):
        return
    if subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return
    command = ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", "env",
               "SBC_TEST_NAMESPACE=loopback-only", sys.executable, "-B"] + sys.argv
    os.execvp(command[0], command)


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_S
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class SecondRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sbc-run-test-")
        self.runs = os.path.join(self.dir, "runs")
        self.server_log = os.path.join(self.dir, "test-pbx.log")
        self.stand_in = os.path.join(self.dir, "stand-in-sbc")
        with open(self.stand_in, "w") as handle:
            # Notes each start, then runs until ended (at most a minute).
            handle.write('#!/bin/sh\necho "$@" >> "%s"\nexec sleep 60\n' % self.runs)
        os.chmod(self.stand_in, 0o755)
        self.first = None

    def tearDown(self):
        self.end(self.first)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self):
        return subprocess.Popen([SCRIPT, self.stand_in, "sbc.ini", self.server_log], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)

    def end(self, process):
        if process is None or process.poll() is not None:
            return
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()

    def starts(self):
        try:
            with open(self.runs) as handle:
                return handle.read().splitlines()
        except FileNotFoundError:
            return []

    def read_log(self):
        with open(self.server_log, "rb") as handle:
            return handle.read()

    def test_second_run_refuses_and_leaves_the_first_ones_log_alone(self):
        self.first = self.start()
        wait_for(lambda: len(self.starts()) == 1, "the first run's system")
        log_before = self.read_log()
        self.assertIn(b'"listening"', log_before)

        # A whole second run, and the check `make run` makes before it builds.
        for arguments in ([self.stand_in, "sbc.ini", self.server_log], ["--check", self.server_log, "sbc.ini"]):
            second = subprocess.run([SCRIPT] + arguments, cwd=self.dir, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=WAIT_S)
            self.assertEqual(1, second.returncode, arguments)
            self.assertIn(b"make run is already running", second.stderr)
            self.assertEqual(log_before, self.read_log())
            self.assertEqual(["-c sbc.ini"], self.starts())
            self.assertIsNone(self.first.poll(), "the first run ended")

        # Once the first has ended, nothing it left behind stands in the way.
        self.end(self.first)
        check = subprocess.run([SCRIPT, "--check", self.server_log, "sbc.ini"], cwd=self.dir, capture_output=True,
                               timeout=WAIT_S)
        self.assertEqual(0, check.returncode, check.stderr)
        self.first = self.start()
        wait_for(lambda: len(self.starts()) == 2, "the next run's system")

    def refused(self, arguments, cwd):
        """Runs the script expecting a refusal; returns its standard error."""
        run = subprocess.run([SCRIPT] + arguments, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=WAIT_S)
        self.assertEqual(1, run.returncode, arguments)
        self.assertNotIn(b"Traceback", run.stderr)
        return run.stderr.decode()

    def test_run_from_another_checkout_names_the_taken_server_port(self):
        self.first = self.start()
        wait_for(lambda: len(self.starts()) == 1, "the first run's system")
        other = os.path.join(self.dir, "other-checkout")
        os.mkdir(other)
        other_log = os.path.join(other, "test-pbx.log")
        for arguments in ([self.stand_in, "sbc.ini", other_log], ["--check", other_log, "sbc.ini"]):
            self.assertIn("make run: the test tunnel server's port 127.0.0.1:5500 (TCP) is taken",
                          self.refused(arguments, other))
            self.assertFalse(os.path.exists(other_log), arguments)
            self.assertEqual(["-c sbc.ini"], self.starts())
        self.assertIsNone(self.first.poll(), "the first run ended")

    def test_a_taken_sip_port_of_the_configuration_is_named(self):
        with open(os.path.join(self.dir, "sbc.ini"), "w") as handle:
            handle.write("[Log]\nType = cout\n[Bridge/Office]\nLocalSipAddr = 127.0.0.1   # phones\n"
                         "LocalSipPort = 5070\n")
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            holder.bind(("127.0.0.1", 5070))
            for arguments in ([self.stand_in, "sbc.ini", self.server_log], ["--check", self.server_log, "sbc.ini"]):
                self.assertIn("make run: the system's SIP port 127.0.0.1:5070 (UDP) is taken",
                              self.refused(arguments, self.dir))
                self.assertFalse(os.path.exists(self.server_log), arguments)
                self.assertEqual([], self.starts())
        finally:
            holder.close()
        check = subprocess.run([SCRIPT, "--check", self.server_log, "sbc.ini"], cwd=self.dir, capture_output=True,
                               timeout=WAIT_S)
        self.assertEqual(0, check.returncode, check.stderr)

    def test_check_before_any_run_passes_and_creates_nothing(self):
        check = subprocess.run([SCRIPT, "--check", self.server_log, "sbc.ini"], cwd=self.dir, capture_output=True,
                               timeout=WAIT_S)
        self.assertEqual(0, check.returncode, check.stderr)
        self.assertEqual([], [name for name in os.listdir(self.dir) if "pbx" in name])


if __name__ == "__main__":
    enter_own_network()
    SCRIPT = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
