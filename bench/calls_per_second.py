#!/usr/bin/python3
"""Benchmark (not a test): calls per second through one bridge, and the CPU time per call of the
system's process, beside a reference measured in the same run.

Path measured: sipp phones -> the bridge's SIP stack -> the tunnel -> the test PBX (the Python test
tunnel server, answering 200 at once) -> back, each call INVITE with SDP, 200, ACK, BYE, 200. sipp offers
calls as fast as --concurrency calls in progress allow, so the rate is what the whole chain sustains.
Reference: the same sipp scenario against the project's SIP endpoint (tests/resip/stack's sipstack_peer,
a SipStack in the same select loop, answering as a UAS itself): what the SIP stack alone costs.

    python3 bench/calls_per_second.py build/tarvok-sbc build/sipstack_peer [--calls 2000] [--rounds 5]

Figures per round and their medians: calls/s and CPU microseconds per call (utime + stime from
/proc/<pid>/stat) of the bridge and of the reference endpoint, and of the test PBX for the bridge's
path (a Python process: when its CPU time nears the elapsed time, it is the chain's limit); then the
ratios bridge / reference."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import common
from common import LOOPBACK, Executable, SoakServer, cpu_seconds, free_port, report
from sipp_scenarios import Failure, Run

SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios", "bench_call.xml")
SIPP_LIMIT_S = 600


def place_calls(workdir, target, calls, concurrency):
    """sipp placing `calls` calls at target; returns the elapsed seconds. Fails when any call failed."""
    port = free_port()
    command = ["sipp", "-sf", SCENARIO, "%s:%d" % target, "-i", LOOPBACK, "-p", str(port), "-m", str(calls),
               "-r", "100000", "-l", str(concurrency), "-nostdin", "-trace_err", "-error_file",
               os.path.join(workdir, "sipp-errors.log"), "-timeout", "%ds" % SIPP_LIMIT_S, "-timeout_error"]
    started = time.monotonic()
    with open(os.path.join(workdir, "sipp.out"), "wb") as output:
        code = subprocess.call(command, cwd=workdir, stdin=subprocess.DEVNULL, stdout=output,
                               stderr=subprocess.STDOUT, timeout=SIPP_LIMIT_S + 30)
    elapsed = time.monotonic() - started
    if code != 0:
        with open(os.path.join(workdir, "sipp.out"), "rb") as output:
            raise Failure("sipp failed (exit %d):\n%s" % (code, output.read()[-2000:].decode("latin-1")))
    return elapsed


def bridge_round(sbc_path, args):
    workdir = tempfile.mkdtemp(prefix="bench-cps-")
    server = sbc = None
    try:
        server = SoakServer(workdir)
        server.command("pbx_policy", invite=[200])
        sbc = Executable(sbc_path, workdir, server, args.log_level)
        place_calls(workdir, sbc.address, min(200, args.calls), args.concurrency)  # warm-up
        sbc_cpu, pbx_cpu = sbc.cpu(), cpu_seconds(server.process.pid)
        elapsed = place_calls(workdir, sbc.address, args.calls, args.concurrency)
        return {"calls/s": args.calls / elapsed, "cpu us/call": (sbc.cpu() - sbc_cpu) / args.calls * 1e6,
                "pbx us/call": (cpu_seconds(server.process.pid) - pbx_cpu) / args.calls * 1e6}
    finally:
        for child in (sbc, server):
            if child is not None:
                child.close()
        shutil.rmtree(workdir, True)


def reference_round(peer_path, args):
    run = Run(peer_path)
    try:
        total = args.calls + min(200, args.calls)
        # It lingers after its last call to answer a repeated BYE whose 200 was lost.
        peer, port = run.start_peer("--mode", "uas", "--calls", str(total), "--duration", str(SIPP_LIMIT_S),
                                    "--linger-ms", "2000")
        place_calls(run.workdir, (LOOPBACK, port), min(200, args.calls), args.concurrency)
        used = cpu_seconds(peer.pid)
        elapsed = place_calls(run.workdir, (LOOPBACK, port), args.calls, args.concurrency)
        result = {"calls/s": args.calls / elapsed, "cpu us/call": (cpu_seconds(peer.pid) - used) / args.calls * 1e6}
        code, figures, _ = run.result(peer, seconds=60)
        if code != 0:
            raise Failure("reference endpoint: %s" % figures)
        return result
    finally:
        run.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sbc")
    parser.add_argument("peer", help="build/sipstack_peer")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--concurrency", type=int, default=50, help="calls in progress at most")
    parser.add_argument("--log-level", default="INFO")
    args = parser.parse_args()
    common.sbc_harness.enter_own_network()
    bridge, reference = [], []
    for number in range(args.rounds):
        bridge.append(bridge_round(os.path.abspath(args.sbc), args))
        reference.append(reference_round(args.peer, args))
        sys.stdout.write("round %d done\n" % (number + 1))
        sys.stdout.flush()
    print("%d calls per round, %d in progress at most, bridge log level %s"
          % (args.calls, args.concurrency, args.log_level))
    through = report("Through the bridge and the tunnel to the test PBX:",
                     [("calls/s", ".0f"), ("cpu us/call", ".0f"), ("pbx us/call", ".0f")], bridge)
    alone = report("Reference, the SIP endpoint answering by itself:", [("calls/s", ".0f"), ("cpu us/call", ".0f")],
                   reference)
    print("Ratios bridge / reference (medians): calls/s %.2f, CPU per call %.2f"
          % (through["calls/s"] / alone["calls/s"], through["cpu us/call"] / alone["cpu us/call"]))


if __name__ == "__main__":
    main()
