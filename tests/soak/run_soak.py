#!/usr/bin/python3
"""Soak of the whole executable: sipp phones call the PBX (the test tunnel server) through one bridge
at a steady rate, and the PBX calls sipp phones, every call with audio both ways, while the server
drops the tunnel every --drop-every seconds, in turn by closing it, resetting it, and going silent until
the bridge's inactivity failure ends it. Audio: sipp plays a PCMA pcap file (shipped with sipp) to the
bridge's RTP socket named in the SDP it got; the PBX echoes every block back to the phone's media port.

Checked, from the outside only (the log at DEBUG, /proc, what the phones and the server saw):
  - the process stays alive and its SIP stack answers a probe (a request the stack itself refuses with
    400) every two seconds throughout;
  - every drop is followed by the bridge's "Tunnel disconnected" line, a new connection logged as
    accepted and seen by the server, and for the silent drop the "Too long inactivity" failure;
  - every call ends in a way the call-session rules allow: normally, or, for the calls that the bridge
    terminated when the tunnel was lost, a BYE for an answered call, 480 "Tunnel is disconnected" for a
    phone's unanswered INVITE, a CANCEL from the bridge's stack for the PBX's unanswered INVITE; a
    phone's INVITE while the tunnel is down is refused with 480 "Tunnel is not connected";
  - media crossed every connection that lived long enough, and came back as the PBX's echo;
  - once the calls are over: as many call sessions deleted as created, every media mapping added was
    removed again, and the resident memory is back near where it stood after the first calls.

usage: run_soak.py <tarvok-sbc> [--seconds 60 | --minutes 10] [--drop-every 30] [--phone-rate 2]
                   [--pbx-rate 1] [--keep]
Prints the figures; exit code 0 when every check held. CTest runs the 60-second form."""

import argparse
import collections
import itertools
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration", "bridge"))

import sbc_harness  # noqa: E402
from sbc_harness import (LOOPBACK, Failure, Sbc, Sipp, TunnelPbx, UdpPhone, bridge_section,  # noqa: E402
                         free_even_port, free_port, parse_sipp_messages, phone_request)
from tunnelpeer.sipmsg import SipMessage  # noqa: E402

SCENARIOS = os.path.join(HERE, "scenarios")
DROP_KINDS = ("close", "reset", "silence")
INACTIVITY_S = 10  # the tunnel's own limit
PROBE_EVERY_S = 2.0
PROBE_ANSWER_S = 5.0
PBX_RING_AND_TALK_S = 5.0  # the phone rings 1 s (its scenario), then the PBX hangs up 4 s into the talk
QUIET_S = 3.0  # after the last call, before the figures are taken
RSS_GROWTH_LIMIT_KB = 8 * 1024


class SoakServer(TunnelPbx):
    """The PBX with its events kept small: media and packet payloads are counted, not kept, so that a
    long run does not fill the driver's memory."""

    def __init__(self, workdir):
        self.rtp = collections.Counter()  # "packets", "blocks", "echoed", and per connection
        self.rtp_by_conn = collections.Counter()
        self.last_conn = 0
        super().__init__(workdir)

    def read_events(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            kind = event.get("event")
            if kind == "packet":
                self.last_conn = event["conn"]
                if event["tag"] == "RTP0":
                    self.rtp["packets"] += 1
                    continue
                event.pop("hex", None)
            elif kind == "rtp":
                self.rtp["blocks"] += len(event["blocks"])
                self.rtp["echoed"] += event["echoed"]
                self.rtp_by_conn[self.last_conn] += len(event["blocks"])
                continue
            elif kind == "sip":
                event.pop("text", None)
                event["conn"] = self.last_conn
            with self.lock:
                self.events.append(event)


def invite_answered_on(server, call_id, conn):
    """Whether the phone's 200 to the call's INVITE came in on that connection (a 200 to the bridge's
    CANCEL or to a BYE answers no INVITE)."""
    return bool(server.sip("in", call_id=call_id, status=200, method="INVITE", conn=conn))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Soak:
    def __init__(self, sbc_path, args, workdir):
        self.args = args
        self.workdir = workdir
        self.failures = []
        self.drops = []  # (seconds into the run, kind, connection dropped)
        self.probes = collections.Counter()
        self.rss = []  # (seconds into the run, kB)
        self.pbx_calls = {}  # Call-ID -> (placed at, connection)
        self.pbx_not_placed = 0
        self.event_index = 0
        self.conns = {}  # connection number -> {"up": time, "down": time or None, "silenced": bool}
        sbc_harness.SBC = sbc_path
        self.children = []

    # --- set-up -----------------------------------------------------------------------------------

    def start(self):
        self.server = self.keep(SoakServer(self.workdir))
        self.server.command("pbx_policy", invite=[100, 180, 200])
        sip_port = free_port()
        self.bridge = (LOOPBACK, sip_port)
        self.sbc = self.keep(Sbc(self.workdir, [("A", bridge_section("A", self.server.port, sip_port,
                                                                       NumRtpPorts="8"))],
                                 general={"ReconnectInterval": "1"}))
        self.sbc.wait_sip_port(sip_port)
        self.server.wait_event(lambda e: e["event"] == "packet" and e["tag"] == "YSMA", 10, "the first packet")
        self.prober = self.keep(UdpPhone())
        self.t0 = time.monotonic()
        self.follow_server()
        self.rss.append((0.0, rss_kb(self.sbc.process.pid)))
        seconds = self.args.seconds + 120
        common = ["-recv_timeout", "40000", "-max_invite_retrans", "10", "-max_non_invite_retrans", "10",
                  "-mp", str(free_even_port())]
        self.phones_answering = self.keep(Sipp(self.workdir, os.path.join(SCENARIOS, "soak_phone_answers.xml"),
                                               extra=common + ["-m", "1000000"], seconds=seconds))
        common[-1] = str(free_even_port())
        calls = int(self.args.seconds * self.args.phone_rate)
        self.phones_calling = self.keep(Sipp(self.workdir, os.path.join(SCENARIOS, "soak_phone_calls.xml"),
                                             self.bridge, seconds=seconds,
                                             extra=common + ["-m", str(calls), "-l", "1000",
                                                             "-r", str(self.args.phone_rate), "-rp", "1000"]))

    def keep(self, child):
        self.children.append(child)
        return child

    def close(self):
        for child in reversed(self.children):
            try:
                child.close()
            except Exception as error:  # every child is ended, whatever the others did
                sys.stderr.write("cleanup: %s\n" % error)

    # --- the run ----------------------------------------------------------------------------------

    def now(self):
        return time.monotonic() - self.t0

    def follow_server(self):
        """Keeps the connections' state from the server's new events."""
        events = self.server.snapshot()
        for event in events[self.event_index:]:
            if event["event"] == "connected":
                self.conns[event["conn"]] = {"up": self.now(), "down": None, "silenced": False}
            elif event["event"] == "closed" and event["conn"] in self.conns:
                self.conns[event["conn"]]["down"] = self.now()
        self.event_index = len(events)

    def live_conn(self):
        """The connection that carries calls now, or None while the tunnel is down or silent."""
        if not self.conns:
            return None
        newest = max(self.conns)
        conn = self.conns[newest]
        return newest if conn["down"] is None and not conn["silenced"] else None

    def drop(self, kind):
        conn = self.live_conn()
        if conn is None:
            self.failures.append("no live tunnel at the %s drop at %.0f s" % (kind, self.now()))
            return
        if kind == "silence":
            self.server.command("stop_reading")
            self.conns[conn]["silenced"] = True
        else:
            self.server.command(kind)
            self.conns[conn]["down"] = self.now()
        self.drops.append((self.now(), kind, conn))

    def place_pbx_call(self, number):
        conn = self.live_conn()
        if conn is None:
            self.pbx_not_placed += 1
            return
        call_id = "soak-pbx-%d" % number
        try:
            self.server.command("pbx_call", call_id=call_id,
                                to="sip:phone@%s:%d" % (LOOPBACK, self.phones_answering.port))
        except Failure:
            self.pbx_not_placed += 1  # the tunnel went down in between
            return
        self.pbx_calls[call_id] = (self.now(), conn)

    def hang_up_pbx_calls(self, due):
        for call_id, (placed, conn) in list(self.pbx_calls.items()):
            if placed + PBX_RING_AND_TALK_S > due:
                continue
            del self.pbx_calls[call_id]
            live = self.live_conn()
            if live != conn and not invite_answered_on(self.server, call_id, live):
                continue  # the bridge ended it when that connection was lost
            try:
                self.server.command("pbx_bye", call_id=call_id)
            except Failure:
                pass

    def probe(self, number):
        """A request that the bridge's SIP stack refuses itself (two CSeq headers): its answer shows the
        run loop turning, whatever the tunnel's state."""
        call_id = "soak-probe-%d" % number
        self.prober.send(phone_request("OPTIONS", self.bridge, self.prober.port, call_id,
                                       headers=[("CSeq", "2 OPTIONS")]), self.bridge)
        self.probes["sent"] += 1
        return call_id, self.now()

    def probe_answers(self):
        """Every datagram waiting at the prober, without waiting."""
        answers = []
        self.prober.sock.setblocking(False)
        for _ in range(1000):
            try:
                answers.append(self.prober.sock.recv(65536))
            except BlockingIOError:
                break
        return answers

    def collect_probe_answers(self, pending):
        for data in self.probe_answers():
            found = re.search(rb"\r\nCall-ID: (soak-probe-\d+)\r\n", data)
            if found and data.startswith(b"SIP/2.0 400 ") and found.group(1).decode() in pending:
                del pending[found.group(1).decode()]
                self.probes["answered"] += 1
        for call_id, sent in list(pending.items()):
            if self.now() - sent > PROBE_ANSWER_S:
                del pending[call_id]
                self.failures.append("probe %s sent at %.1f s got no answer within %g s"
                                     % (call_id, sent, PROBE_ANSWER_S))

    def run(self):
        duration = self.args.seconds
        kinds = itertools.cycle(DROP_KINDS)
        # Calls start, and so end, on a grid of the phones' call interval (and of whole seconds for the
        # PBX's); a drop lands half an interval off it, so that no hang-up of either side falls in the
        # same instant as the bridge's BYE or CANCEL, which sipp would take for an unexpected one.
        next_drop = self.args.drop_every / 2.0 + 0.5 / self.args.phone_rate
        next_pbx, pbx_numbers = 0.0, itertools.count(1)
        next_probe, probe_numbers, pending = 0.0, itertools.count(1), {}
        next_rss = 5.0
        while self.now() < duration:
            if self.sbc.process.poll() is not None:
                raise Failure("the executable ended (exit %s) at %.1f s" % (self.sbc.process.returncode, self.now()))
            self.follow_server()
            now = self.now()
            if now >= next_drop and now < duration - INACTIVITY_S + 2:
                self.drop(next(kinds))
                next_drop += self.args.drop_every
            if now >= next_pbx:
                self.place_pbx_call(next(pbx_numbers))
                next_pbx += 1.0 / self.args.pbx_rate
            self.hang_up_pbx_calls(now)
            if now >= next_probe:
                call_id, sent = self.probe(next(probe_numbers))
                pending[call_id] = sent
                next_probe += PROBE_EVERY_S
            self.collect_probe_answers(pending)
            if now >= next_rss:
                self.rss.append((now, rss_kb(self.sbc.process.pid)))
                next_rss += 5.0
            time.sleep(0.05)
        self.finish(pending)

    def finish(self, pending):
        """No new calls: the PBX's calls are hung up, the phones' calls run out, the tunnel is back."""
        deadline = time.monotonic() + 60
        while self.pbx_calls or self.phones_calling.process.poll() is None:
            if time.monotonic() > deadline:
                raise Failure("the calls did not end within 60 s of the run's end")
            self.follow_server()
            self.hang_up_pbx_calls(self.now())
            self.collect_probe_answers(pending)
            time.sleep(0.1)
        wait = time.monotonic() + PROBE_ANSWER_S
        while pending and time.monotonic() < wait:
            self.collect_probe_answers(pending)
            time.sleep(0.1)
        self.collect_probe_answers(pending)
        reconnected = time.monotonic() + INACTIVITY_S + 5
        while self.live_conn() is None and time.monotonic() < reconnected:
            self.follow_server()
            time.sleep(0.1)
        if self.live_conn() is None:
            self.failures.append("the tunnel is not up again at the end")
        self.phones_answering.process.send_signal(signal.SIGUSR1)  # sipp's graceful end
        try:
            self.phones_answering.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.failures.append("the answering phones did not end")
        time.sleep(QUIET_S)
        self.rss.append((self.now(), rss_kb(self.sbc.process.pid)))
        self.follow_server()
        if self.sbc.process.poll() is not None:
            raise Failure("the executable ended (exit %s)" % self.sbc.process.returncode)

    # --- checks -----------------------------------------------------------------------------------

    def read_log(self):
        """What the log says about sessions, mappings, losses and reconnections."""
        found = collections.Counter()
        mappings = collections.Counter()
        terminated, failures = set(), []
        patterns = {
            "created": re.compile(r"\| Created CallSession\(\d+\); count = (\d+)$"),
            "deleted": re.compile(r"\| Deleted CallSession\(\d+\); count = (\d+)$"),
            # A mapping's text shows the far end, and the phone's actual port, once they are known: the
            # phone's address from its SDP names the mapping.
            "mapping": re.compile(r"\| \[RTPMap\] (\{RS:\d+\})Media connection mapping \[(\S+ -> mc\{ \S+?)"
                                  r"(?:\(\d+\))? <=> .*\] is (added|removed)$"),
            "terminating": re.compile(r"\| Terminating call session (\S+)$"),
            "accepted": re.compile(r"\| Tunnel connection to .* is accepted$"),
            "failure": re.compile(r"\| Bridge \[A\] failure (.*) on TCP connection: (.*)$"),
        }
        with open(self.sbc.log_path, "rb") as log:
            for raw in log:
                line = raw.decode("latin-1").rstrip("\r\n")
                if line.endswith("| Tunnel disconnected. Terminating all active calls."):
                    found["lost"] += 1
                    continue
                for name, pattern in patterns.items():
                    match = pattern.search(line)
                    if not match:
                        continue
                    found[name] += 1
                    if name == "mapping":
                        mappings[match.group(1, 2)] += 1 if match.group(3) == "added" else -1
                        found["mapping " + match.group(3)] += 1
                    elif name == "terminating":
                        terminated.add(match.group(1))
                    elif name == "failure":
                        failures.append(match.group(1))
                    break
        return found, mappings, terminated, failures

    def outcomes(self, path, calling):
        """Per Call-ID, how the call ended at the phone."""
        calls = collections.OrderedDict()
        for direction, text in parse_sipp_messages(path):
            message = SipMessage.parse(text)
            calls.setdefault(message.call_id, []).append((direction, message))
        ends = {}
        for call_id, messages in calls.items():
            ends[call_id] = (self.phone_call_end if calling else self.pbx_call_end)(messages)
        return ends

    @staticmethod
    def phone_call_end(messages):
        received = [message for direction, message in messages if direction == "received"]
        for message in received:
            if message.start == "SIP/2.0 480 Tunnel is not connected" and message.first("CSeq") == "1 INVITE":
                return "refused, tunnel down"
            if message.start == "SIP/2.0 480 Tunnel is disconnected" and message.first("CSeq") == "1 INVITE":
                return "480 Tunnel is disconnected"
            if message.is_request and message.method == "BYE":
                return "BYE from the bridge"
            if message.start.startswith("SIP/2.0 200 ") and message.first("CSeq") == "2 BYE":
                return "ended by the phone"
        return "unfinished: " + " / ".join(message.start for message in received)

    @staticmethod
    def pbx_call_end(messages):
        received = [message for direction, message in messages if direction == "received"]
        answered = False
        for direction, message in messages:
            if direction == "sent" and message.start.startswith("SIP/2.0 200 ") and message.cseq_method == "INVITE":
                answered = True
            if direction == "sent" or not message.is_request:
                continue
            if message.method == "CANCEL":
                # Sent by the bridge's stack while the phone's 200 was on its way: the call went on.
                return "200 crossed the bridge's CANCEL" if answered else "CANCEL from the bridge"
            if message.method == "BYE":
                return "BYE from the bridge" if len(message.values("Via")) == 1 else "ended by the PBX"
        return "unfinished: " + " / ".join(message.start for message in received)

    def check(self):
        reports = self.sbc.sanitizer_reports()
        if reports:
            self.failures.append("sanitizer report:\n" + reports)
        found, mappings, terminated, failure_texts = self.read_log()
        drops = len(self.drops)
        silences = sum(1 for _, kind, _ in self.drops if kind == "silence")
        if drops < len(DROP_KINDS) and self.args.seconds >= 60:
            self.failures.append("only %d drops" % drops)
        # A loss met by both threads at once is reported twice, which the tunnel allows; what counts is
        # that no drop went unnoticed.
        if found["lost"] < drops or found["lost"] > 2 * drops:
            self.failures.append("%d 'Tunnel disconnected' lines for %d drops" % (found["lost"], drops))
        if found["accepted"] != drops + 1 or len(self.conns) != drops + 1:
            self.failures.append("%d connections accepted (log), %d seen by the server, for %d drops"
                                 % (found["accepted"], len(self.conns), drops))
        inactivity = sum(1 for text in failure_texts if "'Too long inactivity'" in text)
        if inactivity != silences:
            self.failures.append("%d inactivity failures for %d silent drops" % (inactivity, silences))
        if found["created"] == 0 or found["created"] != found["deleted"]:
            self.failures.append("call sessions: %d created, %d deleted" % (found["created"], found["deleted"]))
        leftover = {key: count for key, count in mappings.items() if count != 0}
        if leftover:
            self.failures.append("media mappings left: %s" % sorted(leftover.items())[:10])

        phone_ends = self.outcomes(self.phones_calling.messages_path, calling=True)
        pbx_ends = self.outcomes(self.phones_answering.messages_path, calling=False)
        by_bridge = {"480 Tunnel is disconnected", "BYE from the bridge", "CANCEL from the bridge",
                     "200 crossed the bridge's CANCEL"}
        for call_id, end in itertools.chain(phone_ends.items(), pbx_ends.items()):
            if end.startswith("unfinished"):
                self.failures.append("call %s: %s" % (call_id, end))
            elif (end in by_bridge) != (call_id in terminated):
                self.failures.append("call %s ended '%s' but was%s among the calls the bridge terminated"
                                     % (call_id, end, "" if call_id in terminated else " not"))
        for phones in (self.phones_calling, self.phones_answering):
            if phones.process.returncode != 0:
                self.failures.append("sipp (%s) ended with %s:\n%s" % (os.path.basename(phones.messages_path),
                                     phones.process.returncode, Sipp.tail(phones.output_path, 1500)))
        # A connection that carried calls for long enough carried their media too.
        carried_calls = [number for number, conn in self.conns.items()
                         if min(conn["down"] or self.args.seconds, self.args.seconds) - conn["up"] >= 8]
        without_media = [number for number in carried_calls if self.server.rtp_by_conn[number] == 0]
        if without_media:
            self.failures.append("no media crossed connection(s) %s" % without_media)
        if self.server.rtp["echoed"] == 0:
            self.failures.append("no media came back")
        baseline = self.rss[min(len(self.rss) - 1, 2)][1]  # after the first calls
        growth = self.rss[-1][1] - baseline
        if growth > RSS_GROWTH_LIMIT_KB and not self.sanitized():
            self.failures.append("resident memory grew by %d kB (from %d kB after the first calls to %d kB)"
                                 % (growth, baseline, self.rss[-1][1]))
        self.report(found, phone_ends, pbx_ends, growth)

    def sanitized(self):
        """Whether the executable carries a sanitizer whose own bookkeeping (quarantined memory) makes its
        resident size no measure of the system's."""
        with open("/proc/%d/maps" % self.sbc.process.pid) as maps:
            return any("libasan" in line or "libtsan" in line for line in maps)

    def report(self, found, phone_ends, pbx_ends, growth):
        print("soak: %d s, %d drops (%s)" % (self.args.seconds, len(self.drops),
                                            ", ".join("%s at %.0f s" % (kind, at) for at, kind, _ in self.drops)))
        for title, ends in (("phone calls", phone_ends), ("PBX calls", pbx_ends)):
            counts = collections.Counter(end if not end.startswith("unfinished") else "unfinished"
                                         for end in ends.values())
            print("  %-12s %5d: %s" % (title, len(ends), ", ".join("%s %d" % item for item in sorted(counts.items()))))
        print("  PBX calls not placed while the tunnel was down: %d" % self.pbx_not_placed)
        print("  call sessions created %d, deleted %d" % (found["created"], found["deleted"]))
        print("  media mappings added %d, removed %d" % (found["mapping added"], found["mapping removed"]))
        print("  RTP at the PBX: %d packets, %d blocks, %d echoed" % (self.server.rtp["packets"],
                                                                     self.server.rtp["blocks"],
                                                                     self.server.rtp["echoed"]))
        print("  connections accepted %d, tunnel losses logged %d" % (found["accepted"], found["lost"]))
        print("  probes answered %d of %d" % (self.probes["answered"], self.probes["sent"]))
        print("  RSS kB: start %d, after the first calls %d, peak %d, end %d (growth %+d)"
              % (self.rss[0][1], self.rss[min(len(self.rss) - 1, 2)][1], max(kb for _, kb in self.rss),
                 self.rss[-1][1], growth))
        minutes = [kb for at, kb in self.rss if int(at) % 60 < 5 and at >= 5]
        if len(minutes) > 2:
            print("  RSS kB minute by minute: %s" % " ".join(str(kb) for kb in minutes))
        for failure in self.failures:
            print("FAILED: " + failure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sbc")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--minutes", type=float)
    parser.add_argument("--drop-every", type=float, default=30)
    parser.add_argument("--phone-rate", type=int, default=2, help="calls per second from the phones")
    parser.add_argument("--pbx-rate", type=float, default=1, help="calls per second from the PBX")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder and name it")
    args = parser.parse_args()
    if args.minutes:
        args.seconds = args.minutes * 60
    sbc_harness.enter_own_network()
    workdir = tempfile.mkdtemp(prefix="sbc-soak-")
    soak = Soak(os.path.abspath(args.sbc), args, workdir)
    try:
        soak.start()
        soak.run()
        soak.check()
    except Failure as failure:
        soak.failures.append(str(failure))
        print("FAILED: %s" % failure)
    finally:
        soak.close()
        if args.keep or soak.failures:
            print("scratch folder kept: %s" % workdir)
        else:
            shutil.rmtree(workdir, True)
    return 1 if soak.failures else 0


if __name__ == "__main__":
    sys.exit(main())
