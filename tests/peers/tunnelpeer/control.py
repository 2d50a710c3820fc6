"""The control channel: one JSON object per line. Commands arrive on stdin; events leave on stdout,
each flushed at once so a test can wait for them."""

import json
import os
import sys
import time


class Control:
    def __init__(self, infile=None, outfile=None):
        self._in = infile if infile is not None else sys.stdin.buffer
        self._out = outfile if outfile is not None else sys.stdout
        self._partial = b""
        os.set_blocking(self._in.fileno(), False)

    def fileno(self):
        return self._in.fileno()

    def read_commands(self):
        """The complete command lines available now; None when the controller has gone."""
        try:
            chunk = os.read(self._in.fileno(), 65536)
        except BlockingIOError:
            return []
        if not chunk:
            return None
        self._partial += chunk
        lines = self._partial.split(b"\n")
        self._partial = lines.pop()
        commands = []
        for line in lines:
            line = line.strip()
            if line:
                commands.append(json.loads(line))
        return commands

    def emit(self, event, **fields):
        fields["event"] = event
        fields.setdefault("t", time.monotonic())
        self._out.write(json.dumps(fields, sort_keys=True) + "\n")
        self._out.flush()
