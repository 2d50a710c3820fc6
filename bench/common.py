"""What both benchmarks share: the paths to the project's test peers (whose helpers they reuse), the
executable started with a log level of the run's choosing, CPU time from /proc, and the report of
several rounds as medians and ratios."""

import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for folder in (("integration", "bridge"), ("resip", "stack"), ("soak",)):
    sys.path.insert(0, os.path.join(ROOT, "tests", *folder))

import sbc_harness  # noqa: E402
from benchmark import cpu_seconds  # noqa: E402,F401  (tests/resip/stack/benchmark.py)
from run_soak import SoakServer  # noqa: E402,F401  (the test PBX with its events counted, not kept)
from sbc_harness import LOOPBACK, bridge_section, config_text, free_port, spawn, wait_for  # noqa: E402


def thread_cpu_seconds(pid):
    """CPU time of the process's threads to the nanosecond (/proc/<pid>/task/*/schedstat), where the
    ticks of /proc/<pid>/stat are too coarse for a few hundred round trips. Threads that ended are not
    counted: measure processes whose threads live as long as the measurement."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as schedstat:
                total += int(schedstat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


class Executable:
    """build/tarvok-sbc -c on one bridge toward the test server, logging at the given level (INFO, the
    default of a deployment, unless told otherwise)."""

    def __init__(self, path, workdir, server, level):
        self.sip_port = free_port()
        with open(os.path.join(workdir, "sbc.ini"), "w") as handle:
            text = config_text([("A", bridge_section("A", server.port, self.sip_port, NumRtpPorts="8"))])
            handle.write(text.replace("Level = DEBUG", "Level = " + level))
        self.output = open(os.path.join(workdir, "sbc.out"), "wb")
        self.process = spawn([path, "-c", "sbc.ini"], workdir, self.output)
        wait_for(lambda: self.sip_port in sbc_harness.udp_ports_bound(), 10, "the bridge's SIP port",
                 alive=lambda: self.process.poll() is None)
        server.wait_event(lambda e: e["event"] == "packet" and e["tag"] == "YSMA", 10, "the first packet")
        self.address = (LOOPBACK, self.sip_port)
        self.log_path = os.path.join(workdir, "sbc.log")

    def cpu(self):
        return cpu_seconds(self.process.pid)

    def close(self):
        sbc_harness.end_process(self.process)
        self.output.close()


def report(title, columns, rounds):
    """One line per round, then the medians; `columns` are (name, format) pairs, rows dicts by name."""
    print(title)
    print("  " + "  ".join("%14s" % name for name, _ in columns))
    for row in rounds:
        print("  " + "  ".join(("%14" + style) % row[name] for name, style in columns))
    medians = {name: statistics.median(row[name] for row in rounds) for name, _ in columns}
    print("  " + "  ".join(("%14" + style) % medians[name] for name, style in columns) + "   (median)")
    return medians
