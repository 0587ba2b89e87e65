#!/usr/bin/env python3
"""Every header of the tree has one guard style: "#ifndef G" / "#define G" at its top
and "#endif  // G" (C headers: "#endif /* G */") as its last directive, where G is the
header's path below src/ in capitals with "_" for "/" and "." (src/zeltobase/zeltomutex.h:
ZELTOBASE_ZELTOMUTEX_H), or "QUOR_" and its path for headers outside src/
(tests/support/tempdir.h: QUOR_TESTS_SUPPORT_TEMPDIR_H)."""
import os
import re
import sys


def expected_guard(rel):
    name = rel[len("src/"):] if rel.startswith("src/") else "QUOR_" + rel
    return re.sub(r"[^A-Za-z0-9]", "_", name).upper()


def check(top, rel):
    with open(os.path.join(top, rel), encoding="utf-8") as f:
        lines = f.read().split("\n")
    guard = expected_guard(rel)
    directives = [l.strip() for l in lines if l.startswith("#")]
    if len(directives) < 3 or directives[0] != "#ifndef " + guard or \
            directives[1] != "#define " + guard:
        return f"{rel}: does not begin with #ifndef/#define {guard}"
    if directives[-1] not in ("#endif  // " + guard, "#endif /* %s */" % guard):
        return f"{rel}: does not end with #endif  // {guard}"
    return None


def main():
    top = sys.argv[1]
    faults = []
    for area in ("src", "tests", "bench"):
        for root, dirs, files in os.walk(os.path.join(top, area)):
            rel_root = os.path.relpath(root, top)
            dirs.sort()
            for name in sorted(files):
                if name.endswith(".h"):
                    fault = check(top, os.path.join(rel_root, name))
                    if fault:
                        faults.append(fault)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
