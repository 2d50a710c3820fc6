#!/usr/bin/python3
"""What the soak test counts, checked without running it: a sipp scenario never ends on a label (sipp
counts a call that jumps to a label with nothing after it as failed), and the soak hangs up a PBX call
on a connection only when the phone's 200 to that call's INVITE came in on it, not any 200 of the call.

usage: test_soak_rules.py [unittest arguments...]
"""
import glob
import os
import sys
import threading
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)

import run_soak  # noqa: E402
from sbc_harness import TunnelPbx  # noqa: E402


class Scenarios(unittest.TestCase):
    def test_no_scenario_ends_on_a_label(self):
        paths = glob.glob(os.path.join(ROOT, "tests", "**", "scenarios", "*.xml"), recursive=True)
        paths += glob.glob(os.path.join(ROOT, "bench", "scenarios", "*.xml"))
        self.assertIn("soak_phone_answers.xml", [os.path.basename(path) for path in paths])
        for path in paths:
            with self.subTest(scenario=os.path.relpath(path, ROOT)):
                last = list(ElementTree.parse(path).getroot())[-1]
                self.assertNotEqual("label", last.tag, "the scenario ends on label %s" % last.attrib)


def server_with(events):
    """The PBX driver's event matching over a fixed list of events, without a server process."""
    server = TunnelPbx.__new__(TunnelPbx)
    server.events = events
    server.lock = threading.Lock()
    return server


def phone_answer(call_id, cseq, conn):
    return {"event": "sip", "dir": "in", "call_id": call_id, "cseq": cseq, "method": cseq.split()[1],
            "status": 200, "conn": conn}


class PbxCallAnswered(unittest.TestCase):
    def test_only_the_invites_200_on_that_connection_counts(self):
        cases = [
            ("the INVITE's 200 on the connection", [phone_answer("c", "1 INVITE", 2)], True),
            ("a CANCEL's 200 alone", [phone_answer("c", "1 CANCEL", 2)], False),
            ("a BYE's 200 alone", [phone_answer("c", "2 BYE", 2)], False),
            ("the INVITE's 200 on an older connection", [phone_answer("c", "1 INVITE", 1)], False),
            ("another call's INVITE 200", [phone_answer("d", "1 INVITE", 2)], False),
            ("a CANCEL's 200 beside the INVITE's", [phone_answer("c", "1 CANCEL", 2), phone_answer("c", "1 INVITE", 2)],
             True),
        ]
        for name, events, answered in cases:
            with self.subTest(name):
                self.assertEqual(answered, run_soak.invite_answered_on(server_with(events), "c", 2))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
