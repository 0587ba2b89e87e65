#!/usr/bin/env python3
"""Compares the table under "## Which library links which" in HACKING.md with the link
lists CMake wrote at configure time (lines "target:lib lib ...").  Every library and
program under src/ needs a row naming exactly what it links; outside libraries go by
the short names below, and the thread library and libm are left out."""
import re
import sys

OUTSIDE = {
    "OMNIORB": "omniORB",
    "LIBSYSTEMD": "libsystemd",
    "PNG": "libpng",
    "CAIRO": "cairo",
    "ISAL": "isa-l",
    "QPDF": "qpdf",
    "OpenSSL::Crypto": "libcrypto",
}
LEFT_OUT = {"Threads::Threads", "m"}


def short_name(lib):
    if lib in OUTSIDE:
        return OUTSIDE[lib]
    if lib.startswith("PkgConfig::"):
        name = lib[len("PkgConfig::"):]
        # The modules are named <owner>_<package> or <package>.
        return OUTSIDE.get(name, OUTSIDE.get(name.split("_")[-1], name))
    return lib


def read_table(path):
    rows = {}
    in_section = False
    last = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("## "):
                in_section = line.strip() == "## Which library links which"
                last = None
                continue
            if not in_section:
                continue
            row = re.match(r"^    (\w+)\s+(\S.*)$", line)
            more = re.match(r"^ {6,}(\S.*)$", line)
            if more and last is not None:
                text = more.group(1)
            elif row:
                last = row.group(1)
                if last in rows:
                    sys.exit(f"HACKING.md: two rows for {last}")
                rows[last] = set()
                text = row.group(2)
            else:
                last = None
                continue
            text = re.sub(r"\(.*?\)", "", text)
            rows[last].update(w.strip() for w in text.split(",") if w.strip())
    return rows


def read_links(path):
    links = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            target, _, libs = line.rstrip("\n").partition(":")
            links[target] = {short_name(l) for l in libs.split() if l not in LEFT_OUT}
    return links


def main():
    table = read_table(sys.argv[1])
    links = read_links(sys.argv[2])
    if not table:
        sys.exit("HACKING.md: no table under '## Which library links which'")
    faults = []
    for target in sorted(set(table) | set(links)):
        if target not in links:
            faults.append(f"{target}: in the table but no such library or program in src/")
        elif target not in table:
            faults.append(f"{target}: links {', '.join(sorted(links[target])) or 'nothing'};"
                          " the table has no row for it")
        elif table[target] != links[target]:
            extra = sorted(table[target] - links[target])
            missing = sorted(links[target] - table[target])
            text = f"{target}:"
            if missing:
                text += f" links {', '.join(missing)}, which the table leaves out;"
            if extra:
                text += f" the table names {', '.join(extra)}, which it does not link;"
            faults.append(text)
    for fault in faults:
        print(fault)
    if faults:
        print("HACKING.md's table of which target links which disagrees with the CMake files.")
        return 1
    print(f"{len(links)} targets, table and CMake agree.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
