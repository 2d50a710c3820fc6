#!/usr/bin/python3
"""Benchmark (not a test): the CPU, loss and latency of RTP through one bridge and its tunnel, beside a
plain C UDP relay (the floor) measured the same way in the same run.

    python3 bench/rtp_throughput.py build/tarvok-sbc [--rounds 3] [--seconds 5]

Path measured: C phones (build/rtp_phones: 172-byte RTP from N sockets, open loop at a fixed total
rate) -> the bridge's RTP sockets -> "RTP0" blocks in the tunnel -> build/tunnel_echo, which echoes
every block back to its phone (and passes the opening and the SIP on to the test PBX that answers the
calls) -> the bridge -> the phones. Floor: the same phones against build/udp_floor, one socket pair per
call, poll and blocking recvfrom/sendto in one thread, with a C echo behind it; each round trip crosses it twice, as it
crosses the bridge twice. Shapes: 1 and 100 calls, each at 10,000 and 50,000 packets/s in all, and 100 calls at 120,000 packets/s, where a relay that
falls behind builds a backlog.

Per shape, medians of the rounds: CPU microseconds per round trip (utime + stime from /proc) of the
bridge and of the floor and their ratio; the loss of each; the round trip's 50th and 99th percentiles,
the latency that the bridge adds at the 50th, and how much slower the bridge's last fifth of echoes
came back than its first ("growth": a backlog grows over the round, a relay that keeps up stays near
0). The bridge logs at INFO, a deployment's default."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import common
from common import LOOPBACK, Executable, SoakServer
from sbc_harness import UdpPhone, free_even_port, sdp_address

SHAPES = [(1, 10000), (1, 50000), (100, 10000), (100, 50000), (100, 120000)]
PAUSE_S = 0.3  # between two shapes, for every queue to empty


class Peer:
    """One of the C peers, started with its first output line read."""

    def __init__(self, build, name, *args):
        self.process = subprocess.Popen([os.path.join(build, name)] + [str(a) for a in args],
                                        stdout=subprocess.PIPE, text=True)
        self.first_line = self.process.stdout.readline().split()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class EchoInFront:
    """What the bridge's configuration and start need of a tunnel server: the echo's port in front,
    the PBX's events behind it."""

    def __init__(self, server, port):
        self.server, self.port = server, port

    def wait_event(self, *args, **kwargs):
        return self.server.wait_event(*args, **kwargs)


def media_ports(count):
    """Distinct free even ports for the phones' media."""
    ports = []
    while len(ports) < count:
        port = free_even_port()
        if port not in ports:
            ports.append(port)
    return ports


def send_media(build, phones, rate, seconds, pid):
    """Runs the phones over (phone port, target) pairs; their figures and the CPU seconds of `pid`."""
    lines = "".join("%d %s %d\n" % (port, target[0], target[1]) for port, target in phones)
    before = common.cpu_seconds(pid)
    result = subprocess.run([os.path.join(build, "rtp_phones"), "--rate", str(rate), "--seconds", str(seconds)],
                            input=lines, capture_output=True, text=True, timeout=seconds + 30)
    if result.returncode != 0:
        raise RuntimeError("rtp_phones failed: " + result.stderr.strip())
    cpu = common.cpu_seconds(pid) - before
    figures = json.loads(result.stdout)
    figures["cpu"] = cpu
    time.sleep(PAUSE_S)
    return figures


def bridge_round(sbc_path, build, args):
    workdir = tempfile.mkdtemp(prefix="bench-rtp-")
    server = echo = sbc = phone = None
    try:
        server = SoakServer(workdir)
        echo = Peer(build, "tunnel_echo", "--upstream", server.port)
        sbc = Executable(sbc_path, workdir, EchoInFront(server, int(echo.first_line[1])), args.log_level)
        phone = UdpPhone()
        phones = []
        for number, media_port in enumerate(media_ports(max(calls for calls, _ in SHAPES))):
            ok = phone.place_call(sbc.address, "bench-rtp-%d" % number, media_port)
            phones.append((media_port, sdp_address(ok.encode())))
        return {shape: send_media(build, phones[:shape[0]], shape[1], args.seconds, sbc.process.pid)
                for shape in SHAPES}
    finally:
        for child in (phone, sbc, echo, server):
            if child is not None:
                child.close()
        shutil.rmtree(workdir, True)


def floor_shape(build, shape, args):
    """A floor of as many calls as the shape has, so that it waits on no idle socket."""
    echo = Peer(build, "udp_floor", "--echo")
    relay = Peer(build, "udp_floor", "--calls", shape[0], "--echo-port", echo.first_line[1], "--rcvbuf", args.rcvbuf)
    try:
        phones = list(zip(media_ports(shape[0]), [(LOOPBACK, int(port)) for port in relay.first_line[1:]]))
        return send_media(build, phones, shape[1], args.seconds, relay.process.pid)
    finally:
        relay.close()
        echo.close()


def floor_round(build, args):
    return {shape: floor_shape(build, shape, args) for shape in SHAPES}


def summary(rounds):
    """Per round: CPU us per round trip, loss %, round-trip percentiles in us."""
    rows = []
    for figures in rounds:
        received = max(1, figures["received"])
        rows.append({"cpu": figures["cpu"] / received * 1e6,
                     "loss": 100.0 * (figures["sent"] - figures["received"]) / max(1, figures["sent"]),
                     "p50": figures["p50_us"], "p99": figures["p99_us"],
                     "growth": figures["last_p50_us"] - figures["first_p50_us"]})
    return {name: statistics.median(row[name] for row in rows) for name in rows[0]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sbc")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--rcvbuf", type=int, default=0,
                        help="the floor's socket receive buffer in bytes (0: the system's default); give it "
                             "what the bridge's RTP sockets have")
    parser.add_argument("--log-level", default="INFO")
    parser.add_argument("--shape", action="append", metavar="CALLS:RATE",
                        help="measure this shape only (repeatable); all four by default")
    args = parser.parse_args()
    if args.shape:
        SHAPES[:] = [tuple(int(part) for part in shape.split(":")) for shape in args.shape]
    common.sbc_harness.enter_own_network()
    sbc_path = os.path.abspath(args.sbc)
    build = os.path.dirname(sbc_path)
    bridge, floor = [], []
    for number in range(args.rounds):
        bridge.append(bridge_round(sbc_path, build, args))
        floor.append(floor_round(build, args))
        sys.stdout.write("round %d done\n" % (number + 1))
        sys.stdout.flush()
    print("RTP: 172-byte packets, open loop for %g s per shape; medians of %d rounds; bridge log level %s; "
          "floor receive buffer %s" % (args.seconds, args.rounds, args.log_level, args.rcvbuf or "default"))
    print("%6s %8s | %9s %9s %6s | %8s %8s | %8s %8s %8s | %8s %8s | %8s %8s" % (
        "calls", "pkt/s", "bridge us", "floor us", "ratio", "b loss%", "f loss%", "b p50", "f p50", "added",
        "b p99", "f p99", "b growth", "f growth"))
    for shape in SHAPES:
        through = summary([figures[shape] for figures in bridge])
        plain = summary([figures[shape] for figures in floor])
        print("%6d %8d | %9.2f %9.2f %5.2fx | %8.2f %8.2f | %8d %8d %+8d | %8d %8d | %+8d %+8d" % (
            shape[0], shape[1], through["cpu"], plain["cpu"], through["cpu"] / max(plain["cpu"], 1e-9),
            through["loss"], plain["loss"], through["p50"], plain["p50"], through["p50"] - plain["p50"],
            through["p99"], plain["p99"], through["growth"], plain["growth"]))
    print("(us: CPU microseconds per round trip; p50, p99 and added: round trip in microseconds; growth: the\n"
          " median round trip of the last fifth of echoes minus that of the first fifth, in microseconds)")


if __name__ == "__main__":
    main()
