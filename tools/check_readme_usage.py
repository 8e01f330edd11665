#!/usr/bin/env python3
"""Fails when a program's --help text no longer stands verbatim in README.md.

Usage: check_readme_usage.py README.md PROGRAM...
"""
import subprocess
import sys


def main():
    readme_path, programs = sys.argv[1], sys.argv[2:]
    with open(readme_path, encoding="utf-8") as stream:
        readme = stream.read()
    stale = []
    for program in programs:
        usage = subprocess.run([program, "--help"], capture_output=True, text=True,
                               check=True).stdout
        if "```text\n" + usage + "```" not in readme:
            stale.append(program)
    for program in stale:
        print(f"README.md does not show the current '{program} --help' text", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
