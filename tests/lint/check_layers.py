#!/usr/bin/env python3
"""Fails when a folder of app/core includes a layer above it.

The layers point down: ui -> repository -> the services (e2ee, media, social,
calls, payments) -> api -> model, base, storage. A record or helper that a
service and the repository share lives below both.

Usage: check_layers.py --root DIR
Prints file:line for every offence and exits with 1 when there is one.
"""

import argparse
import os
import re
import sys

_SERVICES = ("e2ee", "media", "social", "calls", "payments")
_ABOVE_SERVICES = ("core/repository/", "core/session/", "ui/")

# folder under app/core -> include prefixes it must not use
FORBIDDEN = {
    **{service: _ABOVE_SERVICES for service in _SERVICES},
    "api": _ABOVE_SERVICES + tuple(f"core/{s}/" for s in _SERVICES),
    **{low: _ABOVE_SERVICES + tuple(f"core/{s}/" for s in _SERVICES) + ("core/api/",)
       for low in ("model", "base", "storage")},
}

_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)


def offences(root):
    found = []
    for folder, forbidden in sorted(FORBIDDEN.items()):
        top = os.path.join(root, "app", "core", folder)
        sources = 0
        for directory, _, names in os.walk(top):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp", ".inl")):
                    continue
                sources += 1
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                for match in _INCLUDE.finditer(text):
                    if match.group(1).startswith(forbidden):
                        line = text.count("\n", 0, match.start()) + 1
                        found.append(f"{os.path.relpath(path, root)}:{line}: includes {match.group(1)}")
        if sources == 0:
            found.append(f"app/core/{folder}: no sources found")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    found = offences(parser.parse_args().root)
    for offence in found:
        print(offence)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
