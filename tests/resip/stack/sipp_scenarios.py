#!/usr/bin/python3
"""sipp (and small Python peers) against the SipStack test endpoint, all on loopback.

Each scenario starts the endpoint (sipstack_peer), runs the phones against it, and checks both
sides' verdicts: sipp's exit code (0 only when every call succeeded) and the endpoint's RESULT
line. Every child is killed when the scenario ends, whatever happened.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "scenarios")
LOOPBACK = "127.0.0.1"


class Failure(Exception):
    pass


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def udp_port_bound(port):
    """Whether some socket is bound to the UDP port, read from the kernel's table (a probe bind of our
    own could take the port away from the process being waited for)."""
    wanted = ":%04X" % port
    with open("/proc/net/udp") as table:
        return any(line.split()[1].endswith(wanted) for line in list(table)[1:] if len(line.split()) > 1)


def wait_until_bound(port, child, seconds=10):
    deadline = time.monotonic() + seconds
    while not udp_port_bound(port):
        if child.poll() is not None or time.monotonic() > deadline:
            raise Failure("sipp did not bind its port %d within %d s" % (port, seconds))
        time.sleep(0.02)


def expect(condition, text):
    if not condition:
        raise Failure(text)


class Run:
    """The children of one scenario and its scratch directory."""

    def __init__(self, peer_binary):
        self.peer_binary = os.path.abspath(peer_binary)
        self.workdir = tempfile.mkdtemp(prefix="sipstack-")
        self.children = []

    def close(self):
        for child in self.children:
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def spawn(self, command, stdout):
        child = subprocess.Popen(command, cwd=self.workdir, stdout=stdout, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, text=True, start_new_session=True)
        self.children.append(child)
        return child

    def start_peer(self, *arguments):
        peer = self.spawn([self.peer_binary, *arguments], subprocess.PIPE)
        first = peer.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            raise Failure("endpoint did not report its port: %r" % (first,))
        return peer, int(first[1])

    def sipp(self, *arguments, port=None, seconds=40):
        """Starts sipp on its own loopback port; returns the process and that port."""
        port = port or free_udp_port()
        command = ["sipp", "-i", LOOPBACK, "-p", str(port), "-nostdin", "-trace_err", "-timeout", "%ds" % seconds,
                   "-timeout_error", *arguments]
        return self.spawn(command, subprocess.DEVNULL), port

    def wait_sipp(self, child, seconds=60):
        try:
            child.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure("sipp did not finish within %d s" % seconds)
        if child.returncode != 0:
            errors = "".join(open(os.path.join(self.workdir, name), errors="replace").read()[-3000:]
                             for name in os.listdir(self.workdir) if name.endswith("errors.log"))
            raise Failure("sipp failed (exit %d): %s %s" % (child.returncode, child.stderr.read()[-2000:], errors))

    @staticmethod
    def result(peer, seconds=60):
        """The endpoint's exit code, RESULT figures and STAT lines."""
        try:
            out, err = peer.communicate(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure("endpoint did not finish within %d s" % seconds)
        lines = out.splitlines()
        parse = lambda line: dict(item.split("=", 1) for item in line.split()[1:])
        results = [parse(line) for line in lines if line.startswith("RESULT")]
        if not results:
            raise Failure("endpoint printed no RESULT; stderr: %s" % err[-2000:])
        return peer.returncode, results[-1], [parse(line) for line in lines if line.startswith("STAT")]


def uac_calls_uas(run):
    """sipp's built-in UAC places a call; the endpoint answers it through the stack."""
    peer, port = run.start_peer("--mode", "uas", "--calls", "1", "--duration", "30")
    sipp, _ = run.sipp("-sn", "uac", "%s:%d" % (LOOPBACK, port), "-m", "1")
    run.wait_sipp(sipp)
    code, figures, _ = run.result(peer)
    expect(code == 0, "endpoint reported failure: %s" % figures)
    expect((figures["invites"], figures["acks"], figures["byes"]) == ("1", "1", "1"),
           "one INVITE, ACK and BYE should have crossed: %s" % figures)


def call_sipp_uas(run, scenario_arguments, peer_arguments, expected_final):
    sipp, sipp_port = run.sipp(*scenario_arguments, "-m", "1")
    wait_until_bound(sipp_port, sipp)
    peer, _ = run.start_peer("--mode", "uac", "--target", "%s:%d" % (LOOPBACK, sipp_port), "--duration", "20",
                             "--expect", str(expected_final), *peer_arguments)
    code, figures, _ = run.result(peer)
    expect(code == 0, "the endpoint's call did not end with %d: %s" % (expected_final, figures))
    run.wait_sipp(sipp)
    return figures


def uas_answers_uac(run):
    """The endpoint calls sipp's built-in UAS: 180, 200, ACK, BYE, 200."""
    figures = call_sipp_uas(run, ["-sn", "uas"], [], 200)
    expect(figures["bye_answered"] == "1", "BYE not answered: %s" % figures)


def cancel_before_provisional(run):
    """Cancelled at once: the stack holds the CANCEL until the callee's 180 (the scenario checks the order)."""
    call_sipp_uas(run, ["-sf", os.path.join(SCENARIOS, "uas_cancelled.xml")], ["--cancel", "now"], 487)


def cancel_after_provisional(run):
    call_sipp_uas(run, ["-sf", os.path.join(SCENARIOS, "uas_cancelled.xml")], ["--cancel", "provisional"], 487)


def sipp_cancels(run):
    """sipp cancels a ringing call: the CANCEL reaches the endpoint matched to its INVITE."""
    peer, port = run.start_peer("--mode", "uas", "--ring-ms", "-1", "--calls", "1", "--duration", "30")
    sipp, _ = run.sipp("-sf", os.path.join(SCENARIOS, "uac_cancels.xml"), "%s:%d" % (LOOPBACK, port), "-m", "1")
    run.wait_sipp(sipp)
    code, figures, _ = run.result(peer)
    expect(code == 0 and figures["cancels"] == "1", "the CANCEL did not reach its INVITE: %s" % figures)


def never_answering_callee(run):
    """A callee that stays silent sees the INVITE retransmitted; the endpoint gets the stack's 408."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as callee:
        callee.bind((LOOPBACK, 0))
        callee.settimeout(0.2)
        peer, _ = run.start_peer("--mode", "uac", "--target", "%s:%d" % callee.getsockname(), "--t1", "100",
                                 "--expect", "408", "--duration", "10")
        invites = []
        deadline = time.monotonic() + 12
        while time.monotonic() < deadline:
            try:
                invites.append(callee.recv(65536))
            except socket.timeout:
                if peer.poll() is not None:
                    break  # the endpoint has ended and nothing more is on its way
        code, figures, _ = run.result(peer)
    expect(code == 0, "no local 408: %s" % figures)
    # Timer A with T1 = 100 ms: 0, 100, 300, 700, 1500, 3100 and 6300 ms, then Timer B at 6400 ms. Each
    # retransmission is timed from the one before, so on a loaded machine the last may slip past
    # Timer B; anything else (no retransmission, no doubling) gives a count far from these.
    expect(len(invites) in (6, 7), "expected 7 INVITE transmissions (6 under load), saw %d" % len(invites))
    expect(all(datagram == invites[0] for datagram in invites), "retransmissions differ from the INVITE")


def garbage_and_flood(run):
    """Garbage, half messages and a flood of distinct transactions; then a normal call still works and
    every flooded transaction expires."""
    peer, port = run.start_peer("--mode", "uas", "--calls", "1", "--t1", "20", "--linger-ms", "3000",
                                "--duration", "40")
    whole = ("OPTIONS sip:service@127.0.0.1:{port} SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 127.0.0.1:{src};branch=z9hG4bK-flood-{n};rport\r\n"
             "From: <sip:flood@127.0.0.1>;tag={n}\r\nTo: <sip:service@127.0.0.1>\r\n"
             "Call-ID: flood-{n}\r\nCSeq: 1 {method}\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as flooder:
        flooder.bind((LOOPBACK, 0))
        source = flooder.getsockname()[1]
        junk = [b"\x00" * 100, b"garbage \xff\xfe", b"INVITE sip:x SIP/2.0\r\n", b"SIP/2.0 200\r\n\r\n",
                b"A" * 9000, b"\r\n\r\n", whole.format(port=port, src=source, n=0, method="OPTIONS")[:120].encode()]
        for datagram in junk * 20:
            flooder.sendto(datagram, (LOOPBACK, port))
        for n in range(3000):
            method = "OPTIONS" if n % 2 else "INVITE"
            text = whole.format(port=port, src=source, n=n, method=method).replace("OPTIONS sip", method + " sip", 1)
            flooder.sendto(text.encode(), (LOOPBACK, port))
            if n % 200 == 0:
                time.sleep(0.01)
        time.sleep(0.5)
        sipp, _ = run.sipp("-sn", "uac", "%s:%d" % (LOOPBACK, port), "-m", "1")
        run.wait_sipp(sipp)
    code, figures, _ = run.result(peer)
    expect(code == 0, "the call after the flood failed: %s" % figures)
    expect(figures["server_tx"] == "0" and figures["client_tx"] == "0",
           "flooded transactions did not expire: %s" % figures)


def load(run):
    """sipp's UAC at 200 calls/s for 30 s; no failed call, no growth in memory, every transaction expires."""
    rate, seconds = 200, 30
    calls = rate * seconds
    peer, port = run.start_peer("--mode", "uas", "--calls", str(calls), "--t1", "100", "--linger-ms", "8000",
                                "--duration", "60", "--stats", "1")
    sipp, _ = run.sipp("-sn", "uac", "%s:%d" % (LOOPBACK, port), "-r", str(rate), "-m", str(calls), seconds=55)
    run.wait_sipp(sipp, seconds=70)
    code, figures, stats = run.result(peer, seconds=70)
    expect(code == 0, "endpoint saw a problem: %s" % figures)
    expect(figures["invites"] == str(calls) and figures["byes"] == str(calls), "calls missing: %s" % figures)
    expect(figures["server_tx"] == "0" and figures["client_tx"] == "0", "transactions left: %s" % figures)
    if figures.get("sanitized") == "1":
        return  # the address sanitizer holds freed memory back on purpose; resident size says nothing
    # Transactions live 64*T1 = 6.4 s, so from 10 s on the stack is in a steady state.
    resident = [int(line["rss_kb"]) for line in stats]
    expect(len(resident) > 30, "too few STAT lines: %d" % len(resident))
    growth = max(resident[10:]) - resident[10]
    print("resident kB at 10 s: %d, highest later: %d" % (resident[10], max(resident[10:])))
    expect(growth < 4096, "memory grew by %d kB under steady load" % growth)


SCENARIO_FUNCTIONS = {function.__name__: function for function in (
    uac_calls_uas, uas_answers_uac, cancel_before_provisional, cancel_after_provisional, sipp_cancels,
    never_answering_callee, garbage_and_flood, load)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIO_FUNCTIONS))
    arguments = parser.parse_args()
    run = Run(arguments.peer)
    try:
        SCENARIO_FUNCTIONS[arguments.scenario](run)
    except Failure as failure:
        print("FAILED %s: %s" % (arguments.scenario, failure))
        return 1
    finally:
        run.close()
    print("passed %s" % arguments.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
