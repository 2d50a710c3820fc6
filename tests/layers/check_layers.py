#!/usr/bin/python3
"""Checks every #include of the system's sources against the layer order
   platform <- resip (rutil <- dns, sip <- stack) <- service <- tunnel <- bridge <- app:
a file may include headers of its own layer and of the layers below it, never of a layer above, and a
file of a layer made of parts lives in one of its parts. Prints each offending include or file as
FILE[:LINE] and exits 1 when there is one."""

import pathlib
import re
import sys

LAYERS = ["platform", "resip/rutil", "resip/dns", "resip/sip", "resip/stack", "service", "tunnel", "bridge", "app"]
FOLDERS = sorted({layer.split("/")[0] for layer in LAYERS})
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer a project path (relative to the root) belongs to, or None outside the layers."""
    text = pathlib.PurePosixPath(path).as_posix()
    for index, layer in enumerate(LAYERS):
        if text.startswith(layer + "/"):
            return index
    return None


def violations(root):
    found = []
    sources = {path for folder in FOLDERS for path in (root / folder).rglob("*")
               if path.suffix in (".h", ".cpp") and path.is_file()}
    for source in sorted(sources):
        relative = source.relative_to(root)
        own = layer_of(relative)
        if own is None:
            found.append(f"{relative}: lies in none of the layers {', '.join(LAYERS)}")
            continue
        lines = source.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of(pathlib.PurePosixPath(match.group(1)))
            if target is not None and target > own:
                found.append(f"{relative}:{number}: includes {match.group(1)} "
                             f"({LAYERS[target]} is above {LAYERS[own]})")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = violations(root)
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the layer order")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
