#!/usr/bin/env python3
"""Fails when a program links both a library's objects (<lib>_objects) and the library
itself, directly or through the libraries it links: two copies of a library keep two
copies of its global state.  Reads the link lists CMake wrote at the end of the
configure step (lines "target|type|lib lib ...").  --self-test runs the check on small
made-up trees instead."""
import re
import sys


def read_lists(lines):
    targets = {}
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        name, kind, libs = line.split("|", 2)
        names = []
        for lib in libs.split():
            if lib.startswith("::@"):
                continue  # CMake's marker of a link made from another directory
            lib = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", lib)
            names.append(lib)
        targets[name] = (kind, names)
    return targets


def closure(targets, start):
    """Every target `start` links, with the chain that brings each in."""
    seen = {}
    todo = [(lib, [start]) for lib in targets[start][1]]
    while todo:
        lib, via = todo.pop()
        if lib in seen or lib not in targets:
            continue
        seen[lib] = via
        todo.extend((more, via + [lib]) for more in targets[lib][1])
    return seen


def faults(targets):
    found = []
    for name, (kind, _) in sorted(targets.items()):
        if kind != "EXECUTABLE":
            continue
        linked = closure(targets, name)
        for lib in sorted(linked):
            if not lib.endswith("_objects"):
                continue
            whole = lib[: -len("_objects")]
            if whole in linked:
                chain = " -> ".join(linked[whole] + [whole])
                found.append(f"{name} links both {lib} and {whole} ({chain})")
    return found


def self_test():
    cases = [
        ("objects alone", ["t|EXECUTABLE|vekt_objects gtest", "vekt_objects|OBJECT_LIBRARY|"], []),
        ("both directly", ["t|EXECUTABLE|vekt_objects vekt", "vekt|SHARED_LIBRARY|cairo",
                           "vekt_objects|OBJECT_LIBRARY|cairo"],
         ["t links both vekt_objects and vekt (t -> vekt)"]),
        ("through a static library's private link",
         ["t|EXECUTABLE|quorimaging vekt_objects", "quorimaging|STATIC_LIBRARY|$<LINK_ONLY:x>",
          "x|STATIC_LIBRARY|::@(0x1) vekt ::@", "vekt|SHARED_LIBRARY|",
          "vekt_objects|OBJECT_LIBRARY|"],
         ["t links both vekt_objects and vekt (t -> quorimaging -> x -> vekt)"]),
        ("a library may hold both; only programs count",
         ["l|SHARED_LIBRARY|vekt_objects vekt", "vekt|SHARED_LIBRARY|",
          "vekt_objects|OBJECT_LIBRARY|"], []),
    ]
    failed = 0
    for title, lines, expected in cases:
        got = faults(read_lists(lines))
        if got != expected:
            failed += 1
            print(f"self-test '{title}': expected {expected}, got {got}")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    with open(sys.argv[1], encoding="utf-8") as f:
        found = faults(read_lists(f))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
