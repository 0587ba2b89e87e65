#!/usr/bin/env python3
"""Compiles each case of lock_annotation_cases.cc alone with clang's thread-safety
analysis as errors: a case marked "ok" must compile, one marked "breach" must not.
Arguments: clang++, the cases file, then include directories."""
import re
import subprocess
import sys


def main():
    compiler, cases_file, includes = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(cases_file, encoding="utf-8") as f:
        cases = re.findall(r"^#(?:el)?if CASE == (\d+)\s+// (ok|breach): (.*)$", f.read(), re.M)
    if not cases:
        print("no cases found")
        return 1
    failed = 0
    for number, kind, text in cases:
        cmd = [compiler, "-std=c++17", "-fsyntax-only", "-Wthread-safety",
               "-Werror=thread-safety", f"-DCASE={number}", cases_file]
        cmd += [f"-I{d}" for d in includes]
        result = subprocess.run(cmd, capture_output=True, text=True)
        breach_found = result.returncode != 0 and "-Wthread-safety" in result.stderr
        if kind == "ok" and result.returncode != 0:
            failed += 1
            print(f"case {number} ({text}): should compile, but:\n{result.stderr}")
        elif kind == "breach" and not breach_found:
            failed += 1
            print(f"case {number} ({text}): the analysis did not object\n{result.stderr}")
        else:
            print(f"case {number} ({text}): as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
