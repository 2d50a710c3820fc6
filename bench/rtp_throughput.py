#!/usr/bin/python3
"""Benchmark (not a test): the CPU, loss and latency of RTP through one bridge and its tunnel, beside the
plain C UDP relay a C programmer would write for the same shape (the floor), measured shape by shape
side by side in one run.

    python3 bench/rtp_throughput.py build/tarvok-sbc [--rounds 3] [--seconds 5]

Path measured: C phones (build/rtp_phones: 172-byte RTP from N sockets) -> the bridge's RTP sockets ->
"RTP0" blocks in the tunnel -> build/tunnel_echo, which echoes every block back to its phone (and
passes the opening and the SIP on to the test PBX that answers the calls) -> the bridge -> the phones.
Floor: the same phones against build/udp_floor, one socket per call (a blocking batch read for one
call, epoll and each ready socket drained for several), with a C echo behind it; each round trip
crosses it twice, as it crosses the bridge twice. Beside it, what a TCP far side costs alone: the same
relay writing each wake-up's datagrams in one "RTP0" packet to a tunnel echo over one TCP stream, as
the bridge does (the tunnel floor, "tcp"); and that relay split into the bridge's two threads, one
per direction ("2thr"), which shows what the bridge's structure costs a relay that does nothing else.

Shapes: phones as phones send, each call one packet every 20 ms on a phase of its own (1, 10, 100 and
1,000 calls: 50 to 50,000 packets/s in all); and open loop at a fixed total rate spread evenly over the
calls (1 and 100 calls at 10,000 and 50,000 packets/s, 100 calls at 120,000, where a relay that falls
behind builds a backlog).

One bridge carries every round: its calls are set up once, and the shapes start once the setup's SIP
transactions have ended. Per shape, medians of the rounds: CPU microseconds per round trip of the
bridge and of the floor (their threads' run time, /proc/<pid>/task/*/schedstat) and their ratio; the
loss of each; the round trip's 50th and 99th percentiles, the latency that the bridge adds at the
50th, and how much slower the last fifth of echoes came back than the first ("growth": a backlog
grows over the round, a relay that keeps up stays near 0). The machine's load average is printed
with the table: the ratios hold on a busy machine, the absolute figures do not. The bridge logs at
INFO, a deployment's default."""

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

# A phone sends one packet every PHONE_INTERVAL_MS; a shape is (calls, packets/s in all, paced as phones).
PHONE_INTERVAL_MS = 20
PHONES = [(calls, calls * 1000 // PHONE_INTERVAL_MS, True) for calls in (1, 10, 100, 1000)]
FIXED_RATES = [(1, 10000, False), (1, 50000, False), (100, 10000, False), (100, 50000, False),
               (100, 120000, False)]
SHAPES = PHONES + FIXED_RATES
PAUSE_S = 0.3  # between two measurements, for every queue to empty
# The SIP transactions of the calls' setup live on for 64 x T1 after it and wake the bridge meanwhile;
# the shapes measure established calls only.
SETTLE_S = 33
# What the bridge asks for each RTP socket (RtpSocket::ReceiveBufferBytes); the floor asks the same.
BRIDGE_RCVBUF = 1 << 20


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


def send_media(build, phones, shape, seconds, pid):
    """Runs the phones of the shape over (phone port, target) pairs; their figures and the CPU seconds
    of `pid`."""
    lines = "".join("%d %s %d\n" % (port, target[0], target[1]) for port, target in phones)
    pacing = ["--interval-ms", str(PHONE_INTERVAL_MS)] if shape[2] else ["--rate", str(shape[1])]
    before = common.thread_cpu_seconds(pid)
    result = subprocess.run([os.path.join(build, "rtp_phones"), "--seconds", str(seconds)] + pacing,
                            input=lines, capture_output=True, text=True, timeout=seconds + 30)
    if result.returncode != 0:
        raise RuntimeError("rtp_phones failed: " + result.stderr.strip())
    cpu = common.thread_cpu_seconds(pid) - before
    figures = json.loads(result.stdout)
    figures["cpu"] = cpu
    time.sleep(PAUSE_S)
    return figures


class BridgeWithCalls:
    """The bridge behind the tunnel echo, with as many calls set up as the largest shape has."""

    def __init__(self, sbc_path, build, args):
        self.workdir = tempfile.mkdtemp(prefix="bench-rtp-")
        self.children = []
        try:
            server = self.started(SoakServer(self.workdir))
            echo = self.started(Peer(build, "tunnel_echo", "--upstream", server.port))
            self.sbc = self.started(Executable(sbc_path, self.workdir, EchoInFront(server, int(echo.first_line[1])),
                                               args.log_level))
            phone = self.started(UdpPhone())
            self.phones = []
            for number, media_port in enumerate(media_ports(max(shape[0] for shape in SHAPES))):
                ok = phone.place_call(self.sbc.address, "bench-rtp-%d" % number, media_port)
                self.phones.append((media_port, sdp_address(ok.encode())))
        except BaseException:
            self.close()
            raise

    def started(self, child):
        self.children.append(child)
        return child

    def measure(self, build, shape, args):
        return send_media(build, self.phones[:shape[0]], shape, args.seconds, self.sbc.process.pid)

    def close(self):
        for child in reversed(self.children):
            child.close()
        shutil.rmtree(self.workdir, True)


def floor_shape(build, shape, args):
    """A floor of as many calls as the shape has, so that it waits on no idle socket."""
    echo = Peer(build, "udp_floor", "--echo")
    try:
        return relay_shape(build, shape, args, "--echo-port", echo.first_line[1])
    finally:
        echo.close()


def tunnel_floor_shape(build, shape, args, *split):
    """The same plain relay with the bridge's far side: one TCP stream to a tunnel echo; with "--split",
    one thread per direction."""
    echo = Peer(build, "tunnel_echo", "--upstream", 0)
    try:
        return relay_shape(build, shape, args, "--tunnel", echo.first_line[1], *split)
    finally:
        echo.close()


def relay_shape(build, shape, args, *far_side):
    relay = Peer(build, "udp_floor", "--calls", shape[0], "--rcvbuf", args.rcvbuf, *far_side)
    try:
        phones = list(zip(media_ports(shape[0]), [(LOOPBACK, int(port)) for port in relay.first_line[1:]]))
        return send_media(build, phones, shape, args.seconds, relay.process.pid)
    finally:
        relay.close()


def one_round(relay, build, args):
    """Each shape through the bridge, the floor and the two tunnel floors in turn, so that all meet the
    same load."""
    bridge, floor, tunnel_floor, split_floor = {}, {}, {}, {}
    for shape in SHAPES:
        bridge[shape] = relay.measure(build, shape, args)
        floor[shape] = floor_shape(build, shape, args)
        tunnel_floor[shape] = tunnel_floor_shape(build, shape, args)
        split_floor[shape] = tunnel_floor_shape(build, shape, args, "--split")
    return bridge, floor, tunnel_floor, split_floor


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


def parse_shape(text):
    """"CALLS:RATE" (a fixed total rate) or "CALLS:phones" (each call a phone's packet every 20 ms)."""
    calls, rate = text.split(":")
    if rate == "phones":
        return int(calls), int(calls) * 1000 // PHONE_INTERVAL_MS, True
    return int(calls), int(rate), False


def load_text():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sbc")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--rcvbuf", type=int, default=BRIDGE_RCVBUF,
                        help="the floor's socket receive buffer in bytes (0: the system's default); by "
                             "default what the bridge's RTP sockets ask for")
    parser.add_argument("--log-level", default="INFO")
    parser.add_argument("--shape", action="append", metavar="CALLS:RATE|CALLS:phones",
                        help="measure this shape only (repeatable); all by default")
    args = parser.parse_args()
    if args.shape:
        SHAPES[:] = [parse_shape(shape) for shape in args.shape]
    common.sbc_harness.enter_own_network()
    sbc_path = os.path.abspath(args.sbc)
    build = os.path.dirname(sbc_path)
    relay = BridgeWithCalls(sbc_path, build, args)
    bridge, floor, tunnel_floor, split_floor = [], [], [], []
    try:
        time.sleep(SETTLE_S)
        loads = [load_text()]
        for number in range(args.rounds):
            through, plain, plain_tunnel, plain_split = one_round(relay, build, args)
            bridge.append(through)
            floor.append(plain)
            tunnel_floor.append(plain_tunnel)
            split_floor.append(plain_split)
            loads.append(load_text())
            sys.stdout.write("round %d done, %s\n" % (number + 1, loads[-1]))
            sys.stdout.flush()
    finally:
        relay.close()
    print("RTP: 172-byte packets for %g s per shape; medians of %d rounds; bridge log level %s; "
          "floor receive buffer %s" % (args.seconds, args.rounds, args.log_level, args.rcvbuf or "default"))
    print("%s before, %s after" % (loads[0], loads[-1]))
    print("%6s %8s %6s | %9s %9s %6s | %8s %8s | %8s %8s %8s | %8s %8s | %8s %8s | %8s %6s | %8s %6s" % (
        "calls", "pkt/s", "sent", "bridge us", "floor us", "ratio", "b loss%", "f loss%", "b p50", "f p50",
        "added", "b p99", "f p99", "b growth", "f growth", "tcp us", "b/tcp", "2thr us", "b/2thr"))
    for shape in SHAPES:
        through = summary([figures[shape] for figures in bridge])
        plain = summary([figures[shape] for figures in floor])
        plain_tunnel = summary([figures[shape] for figures in tunnel_floor])
        plain_split = summary([figures[shape] for figures in split_floor])
        print(("%6d %8d %6s | %9.2f %9.2f %5.2fx | %8.2f %8.2f | %8d %8d %+8d | %8d %8d | %+8d %+8d | %8.2f %5.2fx"
               " | %8.2f %5.2fx") % (
            shape[0], shape[1], "20 ms" if shape[2] else "even", through["cpu"], plain["cpu"],
            through["cpu"] / max(plain["cpu"], 1e-9), through["loss"], plain["loss"], through["p50"], plain["p50"],
            through["p50"] - plain["p50"], through["p99"], plain["p99"], through["growth"], plain["growth"],
            plain_tunnel["cpu"], through["cpu"] / max(plain_tunnel["cpu"], 1e-9),
            plain_split["cpu"], through["cpu"] / max(plain_split["cpu"], 1e-9)))
    print("(sent: 20 ms = each call a phone's packet every 20 ms on a phase of its own, even = the total rate\n"
          " spread evenly over the calls; us: CPU microseconds per round trip; p50, p99 and added: round trip\n"
          " in microseconds; growth: the median round trip of the last fifth of echoes minus that of the first\n"
          " fifth, in microseconds; tcp us: the floor with the bridge's far side, one TCP stream in the\n"
          " tunnel's framing to a tunnel echo, and b/tcp the bridge's ratio to it; 2thr us: that floor with\n"
          " one thread per direction, as the bridge runs, and b/2thr the bridge's ratio to it)")


if __name__ == "__main__":
    main()
