"""Shared driver of the black-box bridge tests: a scratch folder with its configuration file, the test
tunnel server acting as the PBX, the executable in console mode, sipp phones and small UDP phones, and
bounded waits on the log and on the server's events. Everything binds to 127.0.0.1 only, and every
child is ended when its test ends, whatever happened.

Each test module is run as `python3 test_x.py <tarvok-sbc> [unittest arguments]`; run as root it moves
into a network namespace of its own (loopback alone). With SBC_TEST_KEEP=1 in the environment every
test's scratch folder is kept and named on standard error."""

import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "scenarios")
PEERS = os.path.join(HERE, "..", "..", "peers")
TUNNEL_SERVER = os.path.join(PEERS, "tunnel_server.py")
LOOPBACK = "127.0.0.1"
PBX_ADDRESS = (LOOPBACK, 5080)  # only a name inside the tunnel: nothing is sent to it
SBC = None

sys.path.insert(0, PEERS)  # the test PBX's SIP codec (tunnelpeer.sipmsg) reads what the phones and the PBX saw
from tunnelpeer.pbx import sdp_media_address  # noqa: E402
from tunnelpeer.sipmsg import SipMessage, host_port, make_response, tag_of, uri_of  # noqa: E402


class Failure(AssertionError):
    pass


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def free_even_port():
    """A free even UDP port, for a phone's RTP."""
    for _ in range(200):
        port = free_port()
        if port % 2 == 0 and port < 65534:
            return port
    raise Failure("no even port found")


def udp_ports_bound():
    """The UDP ports that some socket is bound to, from the kernel's table (a probe bind of our own could
    take a port away from the process being waited for)."""
    ports = set()
    with open("/proc/net/udp") as table:
        for line in list(table)[1:]:
            fields = line.split()
            if len(fields) > 1:
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def wait_for(condition, seconds, what, alive=None):
    """Polls `condition` until it gives a true value; fails after `seconds` or when `alive()` turns false."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if alive is not None and not alive():
            value = condition()  # what the process did just before it ended still counts
            if value:
                return value
            raise Failure("%s: the process ended first" % what)
        if time.monotonic() > deadline:
            raise Failure("%s: not within %g s" % (what, seconds))
        time.sleep(0.02)


def end_process(child, grace=5):
    if child.poll() is None:
        try:
            os.killpg(child.pid, signal.SIGTERM)
            child.wait(timeout=grace)
        except (subprocess.TimeoutExpired, ProcessLookupError):
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()


def spawn(command, cwd, stdout, preexec_fn=None):
    """A child in a session of its own, so that ending it ends whatever it started too."""
    return subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.STDOUT,
                            start_new_session=True, preexec_fn=preexec_fn)


# --- the test tunnel server as the PBX ----------------------------------------------------------

class TunnelPbx:
    """tunnel_server.py --pbx: commands with their ok/error awaited, events kept in arrival order."""

    def __init__(self, workdir):
        self.events = []
        self.lock = threading.Lock()
        self.ids = iter(range(1, 1 << 30))
        self.errors = open(os.path.join(workdir, "server.err"), "wb")
        self.process = subprocess.Popen(
            [sys.executable, "-B", TUNNEL_SERVER, "--pbx", "%s:%d" % PBX_ADDRESS, "--check-first-packet"],
            cwd=workdir, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors,
            start_new_session=True)
        self.reader = threading.Thread(target=self.read_events, daemon=True)
        self.reader.start()
        self.port = self.wait_event(lambda e: e["event"] == "listening", 10, "server listening")["port"]

    def read_events(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append(event)

    def snapshot(self):
        with self.lock:
            return list(self.events)

    def find(self, predicate, start=0):
        return [event for event in self.snapshot()[start:] if predicate(event)]

    def wait_event(self, predicate, seconds, what, start=0):
        found = wait_for(lambda: self.find(predicate, start), seconds, what,
                         alive=lambda: self.process.poll() is None)
        return found[0]

    def command(self, name, seconds=5, **fields):
        number = next(self.ids)
        fields.update(cmd=name, id=number)
        self.process.stdin.write((json.dumps(fields) + "\n").encode())
        self.process.stdin.flush()
        answer = self.wait_event(lambda e: e.get("id") == number and e["event"] in ("ok", "error"), seconds,
                                 "answer to " + name)
        if answer["event"] == "error":
            raise Failure("server refused %s: %s" % (name, answer.get("text")))

    def sip(self, direction, **match):
        """The "sip" events of one direction whose fields equal `match`."""
        return self.find(lambda e: e["event"] == "sip" and e["dir"] == direction and
                         all(e.get(key) == value for key, value in match.items()))

    def wait_sip(self, direction, seconds=10, **match):
        return wait_for(lambda: self.sip(direction, **match), seconds,
                        "%s SIP message %s at the server" % (direction, match))[0]

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=5)
        except (subprocess.TimeoutExpired, BrokenPipeError, OSError):
            pass
        end_process(self.process)
        self.reader.join(timeout=5)
        self.process.stdin.close()
        self.process.stdout.close()
        self.errors.close()


# --- the executable ------------------------------------------------------------------------------

def bridge_section(name, server_port, sip_port, **overrides):
    """The keys of one working bridge; an override of None leaves the key out."""
    keys = {"Name": name, "ID": "1001", "Password": "secret", "TunnelAddr": LOOPBACK, "TunnelPort": str(server_port),
            "SecurityMode": "0", "PbxSipIP": PBX_ADDRESS[0], "PbxSipPort": str(PBX_ADDRESS[1]),
            "LocalSipAddr": LOOPBACK, "LocalSipPort": str(sip_port), "NumRtpPorts": "4"}
    keys.update(overrides)
    return {key: value for key, value in keys.items() if value is not None}


def config_text(bridges, general=None, log_level="DEBUG"):
    lines = ["[General]"] + ["%s = %s" % item for item in (general or {"ReconnectInterval": "30"}).items()]
    lines += ["[Log]", "Type = file", "Level = " + log_level, "File = sbc.log"]
    for name, keys in bridges:
        lines.append("[Bridge/%s]" % name)
        lines += ["%s = %s" % item for item in keys.items()]
    return "\n".join(lines) + "\n"


class Sbc:
    """build/tarvok-sbc -c on a configuration of its own, logging to sbc.log at DEBUG (or the level given);
    with `nofile`, started under that limit on open descriptors."""

    def __init__(self, workdir, bridges, general=None, log_level="DEBUG", nofile=None):
        self.log_path = os.path.join(workdir, "sbc.log")
        with open(os.path.join(workdir, "sbc.ini"), "w") as handle:
            handle.write(config_text(bridges, general, log_level))
        self.output = open(os.path.join(workdir, "sbc.out"), "wb")
        limit = None if nofile is None else lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        self.process = spawn([SBC, "-c", "sbc.ini"], workdir, self.output, limit)

    def log(self):
        try:
            with open(self.log_path, "rb") as handle:
                return handle.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def wait_log(self, text, seconds=10):
        """Waits for the text (a compiled pattern is searched) in the log; returns the log."""
        def log_with_text():
            log = self.log()
            found = text.search(log) if hasattr(text, "search") else text in log
            return log if found else ""

        return wait_for(log_with_text, seconds, "log line %r" % getattr(text, "pattern", text),
                        alive=lambda: self.process.poll() is None)

    def wait_sip_port(self, port, seconds=10):
        wait_for(lambda: port in udp_ports_bound(), seconds, "the bridge's SIP port %d" % port,
                 alive=lambda: self.process.poll() is None)

    def close(self):
        end_process(self.process)
        self.output.close()

    def sanitizer_reports(self):
        """What a sanitizer build wrote about a fault, from the process's output."""
        with open(self.output.name, "rb") as handle:
            output = handle.read().decode("latin-1")
        found = re.search(r"^(==\d+==ERROR: \w+Sanitizer|.*runtime error: |WARNING: ThreadSanitizer)", output, re.M)
        return output[found.start():found.start() + 4000] if found else ""


def rtp_ports(log, keep_odd=False):
    """The ports of the bridge's RTP sockets in the order they were bound. The first socket gives up an
    odd port that the system chose, so only even ones are kept unless told otherwise."""
    ports = [int(port) for port in re.findall(r"RTP socket \d+ is bound to 0\.0\.0\.0:(\d+)", log)]
    return ports if keep_odd else [port for port in ports if port % 2 == 0]


def sdp_address(text):
    """(address, port) of the first m= line in a message's SDP body; None without one."""
    return sdp_media_address(text.split("\r\n\r\n", 1)[1])


# --- phones --------------------------------------------------------------------------------------

def parse_sipp_messages(path):
    """(direction, text) of every message in sipp's -trace_msg file, direction "received" or "sent"."""
    try:
        with open(path, "rb") as handle:
            content = handle.read().decode("latin-1")
    except FileNotFoundError:
        return []
    messages = []
    for chunk in re.split(r"^-{40,}[^\n]*\n", content, flags=re.M):
        found = re.match(r"\S+ message (received|sent) [^\n]*\n\n", chunk)
        if found:
            messages.append((found.group(1), chunk[found.end():].rstrip("\n") + "\n"))
    return messages


class Sipp:
    """One sipp phone on its own loopback port, its messages traced to a file."""

    def __init__(self, workdir, scenario, target=None, port=None, variables=None, extra=(), seconds=30):
        self.port = port or free_port()
        self.messages_path = os.path.join(workdir, "sipp-%d-messages.log" % self.port)
        self.workdir = workdir
        command = ["sipp", "-sf", os.path.join(SCENARIOS, scenario), "-i", LOOPBACK, "-p", str(self.port),
                   "-m", "1", "-nostdin", "-trace_msg", "-message_file", self.messages_path, "-trace_err",
                   "-error_file", os.path.join(workdir, "sipp-%d-errors.log" % self.port),
                   "-timeout", "%ds" % seconds, "-timeout_error"]
        for name, value in (variables or {}).items():
            command += ["-set", name, str(value)]
        command += list(extra)
        if target:
            command.append("%s:%d" % target)
        self.output_path = os.path.join(workdir, "sipp-%d.out" % self.port)
        self.output = open(self.output_path, "wb")
        self.process = spawn(command, workdir, self.output)
        wait_for(lambda: self.port in udp_ports_bound(), 10, "sipp binding port %d" % self.port,
                 alive=lambda: self.process.poll() is None)

    def wait(self, seconds=40):
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure("sipp did not finish within %d s" % seconds)
        if self.process.returncode != 0:
            raise Failure("sipp failed (exit %d):\n%s\n%s" % (self.process.returncode, self.tail(self.output_path),
                          self.tail(os.path.join(self.workdir, "sipp-%d-errors.log" % self.port))))

    @staticmethod
    def tail(path, size=3000):
        try:
            with open(path, "rb") as handle:
                return handle.read()[-size:].decode("latin-1")
        except FileNotFoundError:
            return ""

    def received(self, start=""):
        """The texts sipp received whose start line begins with `start`."""
        return self.messages("received", start)

    def sent(self, start=""):
        return self.messages("sent", start)

    def messages(self, direction, start):
        return [text for way, text in parse_sipp_messages(self.messages_path)
                if way == direction and text.startswith(start)]

    def close(self):
        end_process(self.process)
        self.output.close()


def phone_request(method, bridge, phone_port, call_id, cseq=None, branch=None, to_tag="", body="",
                  request_uri=None, routes=(), headers=(), max_forwards=70):
    """A phone's request to the bridge's address (by default also its Request-URI), as a plain UDP phone
    sends it."""
    ip, port = bridge
    to = "<sip:200@%s:%d>%s" % (ip, port, ";tag=" + to_tag if to_tag else "")
    text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s\r\n"
            "From: <sip:100@%s:%d>;tag=phone1\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
            "Contact: <sip:100@%s:%d>\r\n"
            % (method, request_uri or "sip:200@%s:%d" % bridge, LOOPBACK, phone_port,
               branch or "z9hG4bK-%s-%s-%d" % (call_id, method.lower(), cseq or 1), LOOPBACK, phone_port, to, call_id,
               cseq or 1, method, LOOPBACK, phone_port))
    if max_forwards is not None:
        text += "Max-Forwards: %d\r\n" % max_forwards
    text += "".join("Route: %s\r\n" % route for route in routes)
    text += "".join("%s: %s\r\n" % header for header in headers)
    if body:
        text += "Content-Type: application/sdp\r\n"
    return text + "Content-Length: %d\r\n\r\n%s" % (len(body), body)


def phone_sdp(media_port, *attributes):
    lines = ["v=0", "o=phone 1 1 IN IP4 %s" % LOOPBACK, "s=-", "c=IN IP4 %s" % LOOPBACK, "t=0 0",
             "m=audio %d RTP/AVP 0" % media_port] + ["a=" + attribute for attribute in attributes]
    return "\r\n".join(lines) + "\r\n"


class UdpPhone:
    """A phone as a bare UDP socket: sends texts, collects datagrams, picks out SIP messages."""

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((LOOPBACK, port))
        self.port = self.sock.getsockname()[1]
        self.backlog = []  # datagrams received and not yet picked out by expect()

    def expect(self, start, call_id, seconds=5):
        """The first SIP message of the call whose start line begins with `start`, parsed."""
        marker = ("\r\nCall-ID: %s\r\n" % call_id).encode()
        deadline = time.monotonic() + seconds
        while True:
            for index, (data, _) in enumerate(self.backlog):
                if data.startswith(start.encode()) and marker in data:
                    del self.backlog[index]
                    return SipMessage.parse(data.decode("latin-1"))
            if time.monotonic() > deadline:
                raise Failure("the phone got no %r in call %s within %d s" % (start, call_id, seconds))
            self.backlog += self.collect(min(0.2, max(0.01, deadline - time.monotonic())), until=lambda got: got)

    def answer(self, bridge, request, code, body="", to_tag="phone"):
        """This phone's response, sent back to the bridge, to a request it got from the bridge."""
        extra = [["Contact", "<sip:phone@%s:%d>" % (LOOPBACK, self.port)]] if 100 < code < 300 else []
        self.send(make_response(request, code, to_tag=to_tag, body=body, extra=extra).encode(), bridge)

    def place_call(self, bridge, call_id, media_port, offer=None):
        """INVITE with SDP (by default one audio stream on `media_port`) through the bridge, then the ACK
        of its 200 along the dialog's route; the 200."""
        self.send(phone_request("INVITE", bridge, self.port, call_id, body=offer or phone_sdp(media_port)), bridge)
        ok = self.expect("SIP/2.0 200 ", call_id)
        self.send(phone_request("ACK", bridge, self.port, call_id, to_tag=tag_of(ok.first("To")),
                                request_uri=uri_of(ok.first("Contact")), routes=ok.values("Record-Route")), bridge)
        return ok

    def dialog_request(self, method, invite, cseq, to_tag="phone"):
        """(text, next hop) of this phone's request in the dialog that a received INVITE began, answered
        with `to_tag`: its route set is the INVITE's Record-Route in order, its target the Contact, strict
        or loose as RFC 3261 12.2.1.1 has it; the next hop is the first route, whatever its address."""
        record_route, target = invite.values("Record-Route"), uri_of(invite.first("Contact"))
        routes = list(record_route)
        if routes and ";lr" not in uri_of(routes[0]):
            target, routes = uri_of(routes[0]), routes[1:] + ["<%s>" % target]
        host, port = host_port(uri_of(record_route[0]) if record_route else target)
        headers = [["Via", "SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s-%s-%d" % (LOOPBACK, self.port, invite.call_id,
                                                                         method.lower(), cseq)],
                   ["Max-Forwards", "70"]] + [["Route", route] for route in routes]
        headers += [["From", invite.first("To") + ";tag=" + to_tag], ["To", invite.first("From")],
                    ["Call-ID", invite.call_id], ["CSeq", "%d %s" % (cseq, method)]]
        return SipMessage("%s %s SIP/2.0" % (method, target), headers).encode(), (host, port or 5060)

    def send(self, data, destination):
        self.sock.sendto(data.encode("latin-1") if isinstance(data, str) else data, destination)

    def collect(self, seconds, until=None):
        """Datagrams (bytes, source) received within `seconds`, or until `until(list)` holds."""
        received, deadline = [], time.monotonic() + seconds
        while time.monotonic() < deadline and not (until and until(received)):
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                received.append(self.sock.recvfrom(65536))
            except socket.timeout:
                break
        return received

    def close(self):
        self.sock.close()


# --- the test case base ----------------------------------------------------------------------------

class BridgeTest(unittest.TestCase):
    """A scratch folder per test; everything started through these helpers is ended at cleanup, and the
    log and the server's events are printed when the test failed."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sbc-bridge-")
        if os.environ.get("SBC_TEST_KEEP"):  # keeps the log, the configuration and sipp's traces
            sys.stderr.write("scratch folder kept: %s\n" % self.dir)
        else:
            self.addCleanup(shutil.rmtree, self.dir, True)
        self.sbc = None
        self.server = None

    def start_server(self):
        self.server = TunnelPbx(self.dir)
        self.addCleanup(self.server.close)
        return self.server

    def start_sbc(self, bridges, general=None, log_level="DEBUG", nofile=None):
        self.sbc = Sbc(self.dir, bridges, general, log_level, nofile)
        self.addCleanup(self.report_on_failure)
        self.addCleanup(self.check_sanitizers)
        self.addCleanup(self.sbc.close)
        return self.sbc

    def start_bridge(self, general=None, log_level="DEBUG", **overrides):
        """The server, and one bridge connected to it with its SIP port bound; returns the SIP address."""
        if self.server is None:
            self.start_server()
        sip_port = free_port()
        self.start_sbc([("A", bridge_section("A", self.server.port, sip_port, **overrides))], general, log_level)
        self.sbc.wait_sip_port(sip_port)
        self.server.wait_event(lambda e: e["event"] == "packet" and e["tag"] == "YSMA", 10, "the first packet")
        self.sbc.wait_log("Tunnel host unique ID=")
        return (LOOPBACK, sip_port)

    def sipp(self, scenario, target=None, **options):
        phone = Sipp(self.dir, scenario, target, **options)
        self.addCleanup(phone.close)
        return phone

    def udp_phone(self, port=0):
        phone = UdpPhone(port)
        self.addCleanup(phone.close)
        return phone

    def unique_id(self):
        event = self.server.wait_event(lambda e: e["event"] == "first_packet", 10, "the decoded first packet")
        return "sbc.%08x" % event["mac_hash"]

    def check_sanitizers(self):
        reports = self.sbc.sanitizer_reports()
        if reports:
            raise Failure("the executable's sanitizers reported a fault:\n" + reports)

    def report_on_failure(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None or not any(test is self for test, _ in result.failures + result.errors):
            return
        sys.stderr.write("\n--- sbc.log (tail) ---\n%s\n" % self.sbc.log()[-8000:])
        if self.server is not None:
            sys.stderr.write("--- server events (tail) ---\n%s\n" %
                             "\n".join(json.dumps(e)[:800] for e in self.server.snapshot()[-30:]))
            sys.stderr.write("--- server errors ---\n%s\n" % Sipp.tail(os.path.join(self.dir, "server.err")))

def enter_own_network():
    """Runs the test module again in a network namespace of its own with loopback alone, where root may
    make one: the bridge's multicast joins then touch no real interface, and parallel tests share no
    ports. Elsewhere the tests run as they are, still on loopback only."""
    if os.environ.get("SBC_TEST_NAMESPACE") or os.geteuid() != 0 or not (shutil.which("unshare") and
                                                                           shutil.which("ip")):
        return
    probe = subprocess.run(["unshare", "--net", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return
    command = ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", "env",
               "SBC_TEST_NAMESPACE=loopback-only", sys.executable, "-B"] + sys.argv
    os.execvp(command[0], command)  # the same process goes on there, so signals still reach the tests


def main():
    global SBC
    enter_own_network()
    SBC = os.path.abspath(sys.argv[1])
    unittest.main(module="__main__", argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
