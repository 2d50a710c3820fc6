#!/usr/bin/python3
"""Checks every #include of the system's sources against the layer order
   platform <- resip (rutil <- dns, sip <- stack) <- service
            <- tunnel (framing <- handoff <- tls <- dns <- link)
            <- bridge (media <- call <- sip <- the files of bridge/ itself) <- app:
a file may include headers of its own layer and of the layers below it, never of a layer above. A
layer made of parts keeps its files in its parts; only a layer that is listed itself besides its parts
(bridge) also has files of its own, directly in its folder. Prints each offending include or file as
FILE[:LINE] and exits 1 when there is one."""

import pathlib
import re
import sys

LAYERS = ["platform", "resip/rutil", "resip/dns", "resip/sip", "resip/stack", "service",
          "tunnel/framing", "tunnel/handoff", "tunnel/tls", "tunnel/dns", "tunnel/link",
          "bridge/media", "bridge/call", "bridge/sip", "bridge", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path, layers=LAYERS):
    """The index of the layer a project path (relative to the root) belongs to, or None outside them.
    A layer with parts holds only the files directly in its folder; those of its parts belong to them."""
    parts = pathlib.PurePosixPath(path).parts
    for index, layer in enumerate(layers):
        folder = tuple(layer.split("/"))
        if parts[:len(folder)] != folder or len(parts) <= len(folder):
            continue
        has_parts = any(other.startswith(layer + "/") for other in layers)
        if has_parts and len(parts) > len(folder) + 1:
            continue
        return index
    return None


def violations(root, layers=LAYERS):
    found = []
    folders = sorted({layer.split("/")[0] for layer in layers})
    sources = {path for folder in folders for path in (root / folder).rglob("*")
               if path.suffix in (".h", ".cpp") and path.is_file()}
    for source in sorted(sources):
        relative = source.relative_to(root)
        own = layer_of(relative, layers)
        if own is None:
            found.append(f"{relative}: lies in none of the layers {', '.join(layers)}")
            continue
        lines = source.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of(pathlib.PurePosixPath(match.group(1)), layers)
            if target is not None and target > own:
                found.append(f"{relative}:{number}: includes {match.group(1)} "
                             f"({layers[target]} is above {layers[own]})")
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
