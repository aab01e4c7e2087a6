#!/usr/bin/env python3
"""Checks that no source file includes a header of a folder above its own.

The floors are read from docs/layers.txt.  Every include of the form
#include "FOLDER/..." in a .cpp or .h file of a listed folder is checked;
a folder that includes a higher one, or a source folder missing from the
table, is reported as FILE:LINE with the include and the rule it breaks.
Exit code 0 when every include keeps to the table, 1 when one does not,
2 when the table cannot be read.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "docs", "layers.txt")
EXEMPT = {"tests", "tools", "scripts", "docs", "demo", "sysdata", ".ci"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"(([^/"]+)/[^"]*)"')


def read_floors():
    floors = {}
    try:
        with open(TABLE, encoding="utf-8") as f:
            lines = f.readlines()
    except OSError as e:
        print(f"check-layers: cannot read {TABLE}: {e.strerror}", file=sys.stderr)
        sys.exit(2)
    n = 0
    for line in lines:
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        for folder in line:
            if folder in floors:
                print(f"check-layers: {folder} stands twice in docs/layers.txt", file=sys.stderr)
                sys.exit(2)
            floors[folder] = n
        n += 1
    return floors


def source_folders():
    for entry in sorted(os.listdir(ROOT)):
        path = os.path.join(ROOT, entry)
        if entry.startswith(".") or entry in EXEMPT or entry.startswith("build"):
            continue
        if os.path.isfile(os.path.join(path, "CMakeLists.txt")):
            yield entry


def main():
    floors = read_floors()
    faults = []
    for folder in source_folders():
        if folder not in floors:
            faults.append(f"{folder}/: a source folder that docs/layers.txt does not place on a floor")
            continue
        base = os.path.join(ROOT, folder)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, ROOT)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for no, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        header, target = m.group(1), m.group(2)
                        if target not in floors:
                            continue  # not a source folder (a system or generated header)
                        if floors[target] > floors[folder]:
                            faults.append(
                                f"{rel}:{no}: includes \"{header}\": "
                                f"{folder}/ (floor {floors[folder]}) may not include {target}/ "
                                f"(floor {floors[target]}, above it); see docs/layers.txt")
    for line in faults:
        print(line)
    if faults:
        print(f"check-layers: {len(faults)} include(s) against the floors of docs/layers.txt", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
