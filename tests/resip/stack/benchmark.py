#!/usr/bin/python3
"""Benchmark (not a test): the calls/s the SipStack sustains answering as UAS to sipp's UAC on
loopback, and the endpoint's CPU time per call. Each step places a fixed number of calls at a
higher rate; a step passes when sipp reports no failed call and it kept up with the rate.

    python3 tests/resip/stack/benchmark.py --peer build/sipstack_peer [--calls 10000] [--rates 500,1000,2000]

A short burst shows what the CPU allows; a long run (--calls 60000 at 1000/s) shows the sustained
rate, which the transaction limit caps (answered transactions linger 64*T1).
"""
import argparse
import os
import time

from sipp_scenarios import LOOPBACK, Failure, Run


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def step(peer_binary, rate, calls):
    run = Run(peer_binary)
    try:
        peer, port = run.start_peer("--mode", "uas", "--calls", str(calls), "--duration", "300")
        started_cpu = cpu_seconds(peer.pid)
        started = time.monotonic()
        sipp, _ = run.sipp("-sn", "uac", "%s:%d" % (LOOPBACK, port), "-r", str(rate), "-m", str(calls),
                           seconds=280)
        run.wait_sipp(sipp, seconds=290)
        elapsed = time.monotonic() - started
        used_cpu = cpu_seconds(peer.pid) - started_cpu
        code, figures, _ = run.result(peer, seconds=30)
        if code != 0:
            raise Failure("endpoint: %s" % figures)
        return calls / elapsed, used_cpu / calls * 1e6
    finally:
        run.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--rates", default="250,500,1000,2000,4000")
    arguments = parser.parse_args()
    print("%8s %12s %14s" % ("rate", "calls/s", "cpu us/call"))
    for rate in (int(text) for text in arguments.rates.split(",")):
        try:
            achieved, cpu_per_call = step(arguments.peer, rate, arguments.calls)
        except Failure as failure:
            print("%8d failed: %s" % (rate, str(failure)[:300]))
            break
        print("%8d %12.0f %14.0f" % (rate, achieved, cpu_per_call))


if __name__ == "__main__":
    main()
