#!/usr/bin/python3
"""Checks every #include of the system's sources against the layer order
   platform <- resip <- service <- tunnel <- bridge <- app:
a file may include headers of its own layer and of the layers below it, never of a layer above.
Prints each offending include as FILE:LINE and exits 1 when there is one."""

import pathlib
import re
import sys

LAYERS = ["platform", "resip", "service", "tunnel", "bridge", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer a project path (relative to the root) belongs to, or None outside the layers."""
    top = pathlib.PurePosixPath(path).parts[0] if pathlib.PurePosixPath(path).parts else ""
    return LAYERS.index(top) if top in LAYERS else None


def violations(root):
    found = []
    sources = {path for layer in LAYERS for path in (root / layer).rglob("*")
               if path.suffix in (".h", ".cpp") and path.is_file()}
    for source in sorted(sources):
        own = layer_of(source.relative_to(root))
        lines = source.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of(pathlib.PurePosixPath(match.group(1)))
            if target is not None and target > own:
                found.append(f"{source.relative_to(root)}:{number}: includes {match.group(1)} "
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
