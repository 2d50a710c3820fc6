#!/usr/bin/python3
"""Benchmark (not a test): RTP packets per second and latency through one bridge and its tunnel, beside
a plain UDP relay measured in the same run.

Path measured: a phone's media socket -> the bridge's RTP socket -> "RTP0" blocks in the tunnel -> the
test PBX (the Python test tunnel server), which echoes each block -> the tunnel -> the bridge -> the
phone, in one call set up through the bridge. Reference: the same phone against bench/udp_relay.py, a
Python relay with a Python echo behind it (the shape of that path without SIP, tunnel or framing).

    python3 bench/rtp_throughput.py build/tarvok-sbc [--rounds 5] [--seconds 5]

Per round: latency, the round trip of single packets 20 ms apart (a voice stream's pace), median and
95th percentile in ms; throughput, round trips per second with --window packets in flight, and the loss
among them; for the bridge, its CPU microseconds per round trip (each one crosses it twice). Then the
medians and the ratios bridge / relay. Both far ends are Python processes, so the throughput shows the
whole chain; the bridge's own cost is its CPU per round trip."""

import argparse
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import common
from common import LOOPBACK, Executable, SoakServer, report
from sbc_harness import UdpPhone, free_even_port, sdp_address

PAYLOAD = 160
LATENCY_PACKETS = 100
LATENCY_GAP_S = 0.02
ANSWER_WAIT_S = 1.0


def rtp(sequence):
    return struct.pack(">BBHII", 0x80, 0, sequence & 0xFFFF, sequence * 160 & 0xFFFFFFFF, 0xBE4C) + b"\xd5" * PAYLOAD


def sequence_of(data):
    return struct.unpack(">H", data[2:4])[0] if len(data) >= 4 else None


def latency(media, target):
    """Round trips of single packets, in ms; a packet without its echo within a second is not counted."""
    media.sock.settimeout(ANSWER_WAIT_S)
    trips = []
    for sequence in range(LATENCY_PACKETS):
        sent = time.perf_counter()
        media.sock.sendto(rtp(sequence), target)
        while True:
            try:
                data = media.sock.recv(2048)
            except socket.timeout:
                break
            if sequence_of(data) == sequence:
                trips.append((time.perf_counter() - sent) * 1000)
                break
        time.sleep(LATENCY_GAP_S)
    trips.sort()
    return statistics.median(trips), trips[int(len(trips) * 0.95) - 1], LATENCY_PACKETS - len(trips)


def throughput(media, target, seconds, window):
    """Round trips per second with `window` packets in flight; lost ones are replaced after a pause."""
    media.sock.settimeout(0.2)
    sequence, answered, sent = 0, 0, 0
    for _ in range(window):
        media.sock.sendto(rtp(sequence), target)
        sequence, sent = sequence + 1, sent + 1
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        try:
            media.sock.recv(2048)
            answered += 1
            refill = 1
        except socket.timeout:
            refill = window - (sent - answered)  # what was lost is sent again
        for _ in range(max(0, refill)):
            media.sock.sendto(rtp(sequence), target)
            sequence, sent = sequence + 1, sent + 1
    elapsed = time.monotonic() - started
    return answered / elapsed, max(0, sent - answered - window) / max(1, sent)


def bridge_round(sbc_path, args):
    workdir = tempfile.mkdtemp(prefix="bench-rtp-")
    server = sbc = phone = media = None
    try:
        server = SoakServer(workdir)
        sbc = Executable(sbc_path, workdir, server, args.log_level)
        phone, media = UdpPhone(), UdpPhone(free_even_port())
        ok = phone.place_call(sbc.address, "bench-rtp", media.port)
        server.wait_sip("in", method="ACK", call_id="bench-rtp")
        target = sdp_address(ok.encode())
        throughput(media, target, 0.5, args.window)  # warm-up: the phone's actual port is learnt
        median, p95, lost = latency(media, target)
        cpu = sbc.cpu()
        rate, loss = throughput(media, target, args.seconds, args.window)
        trips = rate * args.seconds
        return {"median ms": median, "p95 ms": p95, "trips/s": rate, "loss %": loss * 100,
                "cpu us/trip": (sbc.cpu() - cpu) / trips * 1e6 if trips else 0.0}
    finally:
        for child in (phone, media, sbc, server):
            if child is not None:
                child.close()
        shutil.rmtree(workdir, True)


def relay_round(args):
    relay = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "udp_relay.py")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    media = UdpPhone()
    try:
        target = (LOOPBACK, int(relay.stdout.readline().split()[1]))
        throughput(media, target, 0.5, args.window)
        median, p95, lost = latency(media, target)
        rate, loss = throughput(media, target, args.seconds, args.window)
        return {"median ms": median, "p95 ms": p95, "trips/s": rate, "loss %": loss * 100}
    finally:
        media.close()
        relay.stdin.close()
        try:
            relay.wait(timeout=5)
        except subprocess.TimeoutExpired:
            relay.kill()
            relay.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sbc")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--window", type=int, default=16, help="packets in flight in the throughput run")
    parser.add_argument("--log-level", default="INFO")
    args = parser.parse_args()
    common.sbc_harness.enter_own_network()
    bridge, relay = [], []
    for number in range(args.rounds):
        bridge.append(bridge_round(os.path.abspath(args.sbc), args))
        relay.append(relay_round(args))
        sys.stdout.write("round %d done\n" % (number + 1))
        sys.stdout.flush()
    print("RTP: %d-byte payloads; latency from %d single packets %d ms apart; throughput over %g s with %d "
          "in flight; bridge log level %s" % (PAYLOAD, LATENCY_PACKETS, LATENCY_GAP_S * 1000, args.seconds,
                                              args.window, args.log_level))
    columns = [("median ms", ".3f"), ("p95 ms", ".3f"), ("trips/s", ".0f"), ("loss %", ".2f")]
    through = report("Through the bridge and the tunnel to the test PBX's echo:",
                     columns + [("cpu us/trip", ".0f")], bridge)
    plain = report("Reference, a plain UDP relay with an echo behind it:", columns, relay)
    print("Ratios bridge / relay (medians): latency %.2f, round trips per second %.2f"
          % (through["median ms"] / plain["median ms"], through["trips/s"] / plain["trips/s"]))


if __name__ == "__main__":
    main()
