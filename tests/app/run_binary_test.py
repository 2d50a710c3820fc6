#!/usr/bin/python3
"""Black-box tests of the executable: command line, echo, exit codes, bad configuration files, the log
file, and (through the stand-in host) service mode. Every run has a time limit and its own scratch
folder as current directory; nothing listens on or sends to the network.

usage: run_binary_test.py <tarvok-sbc> <sbc-test-host> [unittest arguments...]
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SBC = None
HOST = None
RUN_LIMIT_S = 20
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
USAGE = "usage: tarvok-sbc [-c] <configuration file>\n"
NOT_STARTED_BY_A_MANAGER = (r"CRIT \| [^\n]* \| Failed to start service: \S[^\n]* Not started by a service "
                            r"manager: run with -c for the console, or under systemd\.\n")


def clean_environment():
    env = dict(os.environ)
    # Without these the platform's dispatcher knows no service manager started the process.
    env.pop("NOTIFY_SOCKET", None)
    env.pop("INVOCATION_ID", None)
    return env


class Run:
    """Exit code and the two output streams, decoded byte for byte."""

    def __init__(self, completed):
        self.code = completed.returncode
        self.out = completed.stdout.decode("latin-1")
        self.err = completed.stderr.decode("latin-1")


class ScratchTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sbc-app-test-")
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        data = content.encode("latin-1") if isinstance(content, str) else content
        with open(self.path(name), "wb") as handle:
            handle.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as handle:
            return handle.read().decode("latin-1")

    def run_binary(self, arguments, binary=None, prefix=(), env=None):
        completed = subprocess.run(
            list(prefix) + [binary or SBC] + list(arguments),
            cwd=self.dir,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=RUN_LIMIT_S,
            env=env or clean_environment(),
        )
        return Run(completed)

    def header(self, first_argument):
        real = os.path.realpath(SBC)
        return ("argument = %s\nApplication's full path-name = %s\nFull app pathname: %s\n"
                "Application path: %s/\n" % (first_argument, real, real, os.path.dirname(real)))


class CommandLine(ScratchTest):
    def test_no_argument_prints_the_usage_and_fails(self):
        run = self.run_binary([])
        self.assertEqual(1, run.code)
        self.assertEqual("", run.out)
        self.assertEqual(USAGE, run.err)

    def test_console_option_alone_names_no_file(self):
        run = self.run_binary(["-c"])
        self.assertEqual(1, run.code)
        self.assertEqual(self.header("-c") + " ** Can not open configuration file: ''\n", run.out)
        self.assertEqual(USAGE, run.err)

    def test_what_is_not_a_regular_file_is_refused(self):
        os.mkfifo(self.path("pipe.ini"))
        for target in ["missing.ini", self.dir, "/dev/zero", "pipe.ini"]:
            run = self.run_binary(["-C", target])
            self.assertEqual(1, run.code)
            self.assertTrue(run.out.endswith(" ** Can not open configuration file: '%s'\n" % target), run.out)
            self.assertFalse(os.path.exists(self.path("log")))

    def test_last_plain_argument_names_the_file(self):
        self.write("first.ini", "[Log]\nType = cout\n[Bridge/First]\n")
        self.write("second.ini", "[Log]\nType = cout\n[Bridge/Second]\n")
        run = self.run_binary(["first.ini", "-x", "-", "second.ini", "-cfg"])
        self.assertEqual(1, run.code)
        self.assertIn("** Section: [Bridge/Second]\n\n", run.out)
        self.assertNotIn("First", run.out)

    def test_example_configuration_with_a_bad_bridge_id_leaves_no_bridge(self):
        text = example_text()
        self.assertIn("\nID = 1001 ", text)
        self.write("example.ini", text.replace("\nID = 1001 ", "\nID = 0 "))
        run = self.run_binary(["-c", "example.ini"])
        self.assertEqual(1, run.code)
        self.assertIn("** Section: [General]\n\n** Section: [Log]\n\n** Section: [Bridge/Office]\n\nFinished\n",
                      run.out)
        self.assertNotIn("*** ERROR ***", run.out)
        self.assertIn("| Log started: type = cout, level = INFO\n", run.out)
        self.assertIn("| Failed to build bridge by config [Bridge/Office]\nError: Invalid bridge's configuration!\n"
                      "  ** Invalid value for ID: '0'. Should be positive integer value", run.out)


def example_text():
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "sbc.ini")
    with open(example, encoding="latin-1") as handle:
        return handle.read()


class ConfigurationFiles(ScratchTest):
    def test_empty_file_logs_to_the_default_file(self):
        self.write("empty.ini", "")
        run = self.run_binary(["-c", "empty.ini"])
        self.assertEqual(1, run.code)
        self.assertEqual(self.header("-c") + "Finished\n", run.out)
        self.assertEqual("", run.err)
        log = self.read("log/tunnel.log")
        self.assertRegex(log, r"^NOTICE \| \d{8}-\d{6}\.\d{3} \| TarvokTunnel \| TUNL \| \d+ \| \S+:\d+ \| "
                              r"Log started: type = file, level = INFO\n")
        self.assertIn("INFO | ", log)
        self.assertIn("| Local host name: ", log)
        self.assertIn("CRIT | ", log)
        self.assertIn("| No bridge(s) defined in config!\n\n", log)
        # The folder exists now: the next start finds it and has nothing to say.
        again = self.run_binary(["-c", "empty.ini"])
        self.assertEqual(1, again.code)
        self.assertEqual("", again.err)
        self.assertEqual(2, self.read("log/tunnel.log").count("Log started"))

    def test_a_bridge_section_without_a_bridge_below_it_is_named(self):
        self.write("sbc.ini", "[Log]\nType = cout\n[Bridge]\nID = 1\nPassword = pw\n")
        run = self.run_binary(["-c", "sbc.ini"])
        self.assertEqual(1, run.code)
        self.assertRegex(run.out, r"\nERR \| [^\n]* \| No bridge is configured: each bridge is a section below "
                                  r"\[Bridge\], such as \[Bridge/Office\], and \[Bridge\] has none\n")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"),
                         "needs root to run the bridge in a network namespace of its own")
    def test_example_with_every_key_uncommented_reads_without_a_warning(self):
        text = example_text()
        commented = re.findall(r"^;(\w+) = ", text, flags=re.M)
        self.assertTrue({"TunnelAddr2", "TunnelPort2", "ClientsCertificateFile", "ClientsPrivateKeyFile"}
                        <= set(commented), commented)
        levels = re.search(r"^Level = .*#(.*)$", text, flags=re.M).group(1)
        for level in ("ALERT", "CRIT", "ERR", "WARNING", "NOTICE", "INFO", "DEBUG", "STACK", "VERBOSE"):
            self.assertIn(level, levels)
        self.write("every-key.ini", re.sub(r"^;(\w+ = )", r"\1", text, flags=re.M))
        command = ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", SBC, "-c", "every-key.ini"]
        with open(self.path("output"), "wb") as output:
            process = subprocess.Popen(command, cwd=self.dir, env=clean_environment(), stdin=subprocess.DEVNULL,
                                       stdout=output, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 10
            while "Tunnel host unique ID=" not in self.read("output"):
                self.assertIsNone(process.poll(), self.read("output"))
                self.assertLess(time.monotonic(), deadline, self.read("output"))
                time.sleep(0.05)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(0, process.wait(timeout=10))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        run = self.read("output")
        # A tunnel server nobody runs is warned about; the configuration is not.
        self.assertNotRegex(run, r"WARNING \| [^\n]* \| (Bridge config|Config) \[")
        self.assertNotIn("*** ERROR ***", run)
        self.assertIn("  Additional tunnel connection points: 1\n    127.0.0.1:5501\n", run)
        for name in commented:
            self.assertIn("\n%s = " % name, self.read("every-key.ini"))

    def test_log_file_in_a_configured_folder_at_verbose(self):
        self.write("sbc.ini", "[Log]\nType = file\nLevel = verbose\nFile = logs/sbc.log\n[Bridge/A]\n")
        run = self.run_binary(["-c", "sbc.ini"])
        self.assertEqual(1, run.code)
        log = self.read("logs/sbc.log")
        self.assertIn("| Log started: type = file, level = verbose\n", log)
        self.assertIn("ERR | ", log)
        self.assertIn("| Failed to build bridge by config [Bridge/A]\nError: ", log)

    def test_binary_file_neither_crashes_nor_hangs(self):
        generator = random.Random(7)
        self.write("binary.ini", bytes(generator.randrange(256) for _ in range(200000)))
        run = self.run_binary(["-c", "binary.ini"])
        self.assertEqual(1, run.code)
        self.assertIn("Finished\n", run.out)

    def test_huge_file_with_long_lines_is_read_whole(self):
        long_value = "v" * 3000000
        self.write("huge.ini", "[Log]\nType = cout\nKey = " + long_value + "\n" +
                   "".join("K%d = %d\n" % (i, i) for i in range(200000)) + "[Bridge/Last]\n")
        begin = time.monotonic()
        run = self.run_binary(["-c", "huge.ini"])
        self.assertLess(time.monotonic() - begin, RUN_LIMIT_S)
        self.assertEqual(1, run.code)
        self.assertNotIn("*** ERROR ***", run.out)
        self.assertIn("| Failed to build bridge by config [Bridge/Last]\n", run.out)

    def test_byte_order_mark_spoils_the_first_header(self):
        self.write("bom.ini", b"\xef\xbb\xbf[Log]\nType = cout\n[Bridge/A]\n")
        run = self.run_binary(["-c", "bom.ini"])
        self.assertEqual(1, run.code)
        self.assertIn(" *** ERROR ***: \xef\xbb\xbf[Log]\n** Section: [Bridge/A]\n\nFinished\n", run.out)
        # "Type" landed in the root, so logging went to the default file.
        self.assertIn("Log started: type = file", self.read("log/tunnel.log"))

    def test_erroneous_lines_are_echoed_and_skipped(self):
        self.write("errors.ini", "[Log]\nType = cout\nno equals sign\n=value\nKey = \"unclosed\n"
                   "Quoted = \"a;b\"\n[Unclosed\n   ; comment\n\n\t\n")
        run = self.run_binary(["-c", "errors.ini"])
        self.assertEqual(1, run.code)
        self.assertIn("** Section: [Log]\n\n *** ERROR ***: no equals sign\n *** ERROR ***: =value\n"
                      " *** ERROR ***: Key = \"unclosed\n *** ERROR ***: Quoted = \"a\n"
                      " *** ERROR ***: [Unclosed\nFinished\n", run.out)
        self.assertIn("| No bridge(s) defined in config!\n", run.out)

    def test_odd_section_paths(self):
        self.write("paths.ini", "[Log]\nType = cout\n[/Bridge]\n[ Bridge ]\n[Bridge//x]\n[]\n[Bridge/Zeta]\n"
                   "[Bridge/Alpha]\n")
        run = self.run_binary(["-c", "paths.ini"])
        self.assertEqual(1, run.code)
        for header in ["[/Bridge]", "[ Bridge ]", "[Bridge//x]", "[]", "[Bridge/Zeta]"]:
            self.assertIn("** Section: %s\n\n" % header, run.out)
        # The unnamed child of "Bridge" names "Bridge" itself; the others follow in byte order.
        failures = [line for line in run.out.split("\n") if "Failed to build bridge by config" in line]
        self.assertEqual(["[Bridge]", "[Bridge/Alpha]", "[Bridge/Zeta]"],
                         [line.rsplit(" ", 1)[1] for line in failures])

    def test_very_deep_section_path(self):
        path = "/".join(["Bridge"] + ["d"] * 400000)
        self.write("deep.ini", "[Log]\nType = cout\n[%s]\nKey = value\n" % path)
        run = self.run_binary(["-c", "deep.ini"])
        self.assertEqual(1, run.code, run.err[-500:])
        self.assertIn("| Failed to build bridge by config [Bridge/d]\n", run.out)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to run as another user")
class FilePermissions(ScratchTest):
    def run_unprivileged(self, arguments):
        # A copy in the scratch folder, so the checkout's own permissions cannot get in the way.
        binary = shutil.copy(SBC, self.path("tarvok-sbc"))
        return self.run_binary(arguments, binary=binary, prefix=UNPRIVILEGED)

    def test_read_only_file_is_read_by_an_unprivileged_user(self):
        config = self.write("readonly.ini", "[Log]\nType = cout\n[Bridge/Office]\n")
        os.chmod(config, 0o444)
        run = self.run_unprivileged(["-c", config])
        self.assertEqual(1, run.code)
        self.assertIn("** Section: [Bridge/Office]\n\nFinished\n", run.out)
        self.assertIn("| Failed to build bridge by config [Bridge/Office]\n", run.out)

    def test_unreadable_file_is_refused(self):
        config = self.write("secret.ini", "[Log]\nType = cout\n[Bridge/Office]\n")
        os.chmod(config, 0o200)
        run = self.run_unprivileged(["-c", config])
        self.assertEqual(1, run.code)
        self.assertTrue(run.out.endswith(" ** Can not open configuration file: '%s'\n" % config), run.out)


def unit_settings():
    """The first value of every setting of the example systemd unit."""
    unit = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tarvok-sbc.service")
    settings = {}
    with open(unit) as handle:
        for line in handle:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                settings.setdefault(key, value)
    return settings


@unittest.skipUnless(os.geteuid() == 0 and all(shutil.which(tool) for tool in ("setpriv", "unshare", "ip")),
                     "needs root, setpriv and unshare to run as another user in a namespace of its own")
class ServiceUnit(ScratchTest):
    """The binary as the example unit runs it, without systemd: an unprivileged user, the unit's umask
    and working directory, the configuration handed over as a credential only that user can read, and
    a manager's INVOCATION_ID. The bridge's sockets live in a network namespace with loopback alone."""

    def test_runs_unprivileged_in_the_units_working_directory_and_stops_on_sigterm(self):
        unit = unit_settings()
        state_root, credentials = self.path("state"), self.path("credentials")
        working = unit["WorkingDirectory"].replace("%S", state_root)
        os.makedirs(working, mode=int(unit["StateDirectoryMode"], 8))
        os.makedirs(credentials, mode=0o500)
        name = unit["LoadCredential"].split(":", 1)[0]
        config = os.path.join(credentials, name)
        with open(config, "w") as handle:
            handle.write("[Log]\nType = file\nLevel = INFO\n[Bridge/Office]\nID = 7\nPassword = pw\n"
                         "TunnelAddr = 127.0.0.1\nTunnelPort = 5500\nSecurityMode = 0\n"
                         "LocalSipAddr = 127.0.0.1\nLocalSipPort = 5070\nNumRtpPorts = 2\n")
        os.chmod(config, 0o400)
        for path in (working, credentials, config):
            os.chown(path, 65534, 65534)
        program, argument = unit["ExecStart"].split()
        self.assertEqual("/usr/local/bin/tarvok-sbc", program)
        binary = shutil.copy(SBC, self.path("tarvok-sbc"))
        env = clean_environment()
        env["INVOCATION_ID"] = "sbc-service-unit-test"
        command = ["unshare", "--net", "sh", "-c", 'ip link set lo up && umask "$0" && exec "$@"', unit["UMask"]]
        command += UNPRIVILEGED + [binary, argument.replace("%d", credentials)]
        errors = self.path("errors")
        with open(errors, "wb") as error_output:
            process = subprocess.Popen(command, cwd=working, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=error_output)
        log = os.path.join(working, "log", "tunnel.log")
        try:
            deadline = time.monotonic() + 10
            while "Tunnel host unique ID=" not in self.text_of(log):
                if process.poll() is not None:
                    self.fail("ended with %d: %s\n%s" % (process.returncode, self.text_of(errors), self.text_of(log)))
                self.assertLess(time.monotonic(), deadline, "the bridge did not start:\n" + self.text_of(log))
                time.sleep(0.05)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(0, process.wait(timeout=10), self.text_of(log))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        text = self.text_of(log)
        self.assertIn("** Main thread exits.", text)
        self.assertNotIn("Failed to start service", text)
        for path in (os.path.dirname(log), log):
            info = os.stat(path)
            self.assertEqual(65534, info.st_uid, path)
            self.assertEqual(0, info.st_mode & 0o077, "%s is open to others: %o" % (path, info.st_mode))

    @staticmethod
    def text_of(path):
        try:
            with open(path, "rb") as handle:
                return handle.read().decode("latin-1")
        except FileNotFoundError:
            return ""


@unittest.skipUnless(os.geteuid() == 0 and all(shutil.which(tool) for tool in ("setpriv", "unshare", "ip", "sysctl")),
                     "needs root, setpriv and unshare to make namespaces and run as another user")
class PrivilegedPort(ScratchTest):
    """A LocalSipPort below 1024 as the example unit would run it. PrivateUsers=yes puts the service in a
    user namespace of its own while it keeps the host's network, and a capability counts only in the
    network namespaces its user namespace owns: none, not even all of root's, lets it bind below the
    network's net.ipv4.ip_unprivileged_port_start. Each case runs in a network namespace of its own,
    which stands for the host's."""

    SIP_PORT = 1000

    def test_only_the_network_or_a_capability_outside_a_user_namespace_opens_the_port(self):
        with_capability = ["--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service"]
        own_user_namespace = ["unshare", "--user", "--map-root-user"]
        cases = [
            ("root of a user namespace of its own (PrivateUsers=yes)", 1024, own_user_namespace, False),
            ("the same, the network's unprivileged ports lowered", self.SIP_PORT, own_user_namespace, True),
            ("a user with CAP_NET_BIND_SERVICE, no user namespace (PrivateUsers=no)", 1024,
             UNPRIVILEGED + with_capability, True),
            ("a user without it", 1024, UNPRIVILEGED, False),
        ]
        binary = shutil.copy(SBC, self.path("tarvok-sbc"))
        self.write("sbc.ini", "[Log]\nType = cout\n[Bridge/Office]\nID = 7\nPassword = pw\nTunnelAddr = 127.0.0.1\n"
                              "TunnelPort = 5500\nSecurityMode = 0\nLocalSipAddr = 127.0.0.1\n"
                              "LocalSipPort = %d\nNumRtpPorts = 1\n" % self.SIP_PORT)
        network = ["unshare", "--net", "sh", "-c",
                   'ip link set lo up && sysctl -qw net.ipv4.ip_unprivileged_port_start="$0" && exec "$@"']
        for name, unprivileged_start, runner, binds in cases:
            output = self.path("output")
            with open(output, "wb") as handle:
                process = subprocess.Popen(network + [str(unprivileged_start)] + runner + [binary, "-c", "sbc.ini"],
                                           cwd=self.dir, env=clean_environment(), stdin=subprocess.DEVNULL,
                                           stdout=handle, stderr=subprocess.STDOUT)
            bound = "Main local UDP transport is bound to 127.0.0.1:%d" % self.SIP_PORT
            try:
                deadline = time.monotonic() + 10
                while bound not in self.read("output") and process.poll() is None:
                    self.assertLess(time.monotonic(), deadline, name + ":\n" + self.read("output"))
                    time.sleep(0.05)
                if binds:
                    self.assertIn(bound, self.read("output"), name)
                    process.send_signal(signal.SIGTERM)
                    self.assertEqual(0, process.wait(timeout=10), name)
                else:
                    self.assertEqual(1, process.wait(timeout=10), name)
                    self.assertIn("Could not bind to [ V4 127.0.0.1:%d UDP" % self.SIP_PORT, self.read("output"), name)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()


class ServiceMode(ScratchTest):
    def write_stand_in_config(self):
        return self.write("host.ini", "[Log]\nType = file\nLevel = INFO\nFile = sbc.log\n"
                                      "[Bridge/B]\nTimeoutMs = 50\n[Bridge/A]\n")

    def test_without_service_manager_refuses_before_any_bridge(self):
        self.write_stand_in_config()
        run = self.run_binary(["host.ini"], binary=HOST)
        self.assertEqual(1, run.code, run.out + run.err)
        log = self.read("sbc.log")
        self.assertRegex(log, NOT_STARTED_BY_A_MANAGER)
        self.assertNotIn("stand-in", log)
        self.assertNotIn("** Main thread exits.", log)

    def test_real_binary_without_service_manager_binds_and_connects_nothing(self):
        sip_port = random.Random().randrange(20000, 30000, 2)
        self.write("sbc.ini", "[Log]\nType = cout\n[Bridge/A]\nID = 7\nPassword = pw\nTunnelAddr = 127.0.0.1\n"
                              "TunnelPort = 5500\nSecurityMode = 0\nLocalSipAddr = 127.0.0.1\n"
                              "LocalSipPort = %d\nNumRtpPorts = 1\n" % sip_port)
        run = self.run_binary(["sbc.ini"])
        self.assertEqual(1, run.code)
        self.assertRegex(run.out, NOT_STARTED_BY_A_MANAGER)
        for started in ("Bridge config", "is bound", "Making TCP connection"):
            self.assertNotIn(started, run.out)

    def run_until_stopped(self, arguments, stop, env=None, preexec_fn=None):
        """Runs the stand-in host until its loop has made two passes, stops it with the signal, expects
        exit code 0 and returns the log, which it then removes for the next run."""
        process = subprocess.Popen([HOST] + arguments, cwd=self.dir, env=env or clean_environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=preexec_fn)
        try:
            deadline = time.monotonic() + 10
            while self.log_text().count("stand-in [Bridge/A] process") < 2:
                self.assertLess(time.monotonic(), deadline, "the loop did not run")
                self.assertIsNone(process.poll(), "ended early")
                time.sleep(0.05)
            process.send_signal(stop)
            self.assertEqual(0, process.wait(timeout=10), (arguments, stop))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        log = self.read("sbc.log")
        os.remove(self.path("sbc.log"))
        return log

    def test_stop_signal_ends_the_service_cleanly(self):
        self.write_stand_in_config()
        env = clean_environment()
        env["NOTIFY_SOCKET"] = "/nonexistent/sbc-test"
        for stop in (signal.SIGTERM, signal.SIGINT):
            log = self.run_until_stopped(["host.ini"], stop, env=env)
            self.assertLess(log.index("stand-in [Bridge/B] stopped"), log.index("** Main thread exits."))
            self.assertLess(log.index("** Main thread exits."), log.index("stand-in [Bridge/A] destroyed"))

    def log_text(self):
        try:
            return self.read("sbc.log")
        except FileNotFoundError:
            return ""

    def test_console_mode_stops_on_a_signal_even_one_its_parent_ignores(self):
        self.write_stand_in_config()
        # SIGINT ignored by the parent is what a program started in the background of a script inherits.
        for stop, ignored_by_parent in ((signal.SIGINT, False), (signal.SIGINT, True), (signal.SIGTERM, False),
                                        (signal.SIGTERM, True)):
            def inherit(ignored=ignored_by_parent, number=stop):
                if ignored:
                    signal.signal(number, signal.SIG_IGN)
            log = self.run_until_stopped(["-c", "host.ini"], stop, preexec_fn=inherit)
            self.assertLess(log.index("stand-in [Bridge/A] stopped"), log.index("stand-in [Bridge/B] stopped"))
            self.assertLess(log.index("stand-in [Bridge/B] stopped"), log.index("** Main thread exits."))
            self.assertLess(log.index("** Main thread exits."), log.index("stand-in [Bridge/A] destroyed"))

if __name__ == "__main__":
    SBC = os.path.abspath(sys.argv[1])
    HOST = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
