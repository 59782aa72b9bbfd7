#!/usr/bin/env python3
"""Prints the copyright holders and licences of the Boost headers the launcher compiles in, as
Debian's machine-readable copyright file of libboost1.81-dev records them.

The bridge is the only source that includes Boost, so its dependency list names every header
whose code can end up in the executable. Run this after the bridge includes other Boost parts and
bring packaging/copyright's Boost stanza up to date with what it prints.

Usage: boost-holders.py HEADER...   (paths under /usr/include), for example
  g++ -std=c++23 -Isrc -M src/app/bridge.cpp | tr ' \\' '\n\n' | grep '^/usr/include/boost/' \
    | xargs python3 packaging/boost-holders.py
The holders go to standard output; the headers under any licence besides BSL-1.0, which need a
paragraph of their own, and those Debian's file names no holder for, go to standard error.
"""
import fnmatch
import re
import sys

COPYRIGHT = "/usr/share/doc/libboost1.81-dev/copyright"


def paragraphs(text):
    """The Files paragraphs: (patterns, holders, licence), in the file's order."""
    result = []
    for block in re.split(r"\n\s*\n", text):
        fields, current = {}, None
        for line in block.splitlines():
            m = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
            if m:
                current = m.group(1)
                fields[current] = [m.group(2)] if m.group(2) else []
            elif current and line.startswith(" "):
                fields[current].append(line.strip())
        if "Files" in fields:
            patterns = " ".join(fields["Files"]).split()
            holders = [h for h in fields.get("Copyright", []) if h]
            licence = " ".join(fields.get("License", ["?"])[:1])
            result.append((patterns, holders, licence))
    return result


# Debian's file spells a few names twice, once with a lost character; these are the same people.
SAME_PERSON = {"Ion Gazta\ufffdaga": "Ion Gazta\u00f1aga", "Joaqu\ufffdn M Lopez Munoz": "Joaqu\u00edn M L\u00f3pez Mu\u00f1oz"}


def merged(holders):
    """One line per holder with every year any of their files names, as "2001-2003, 2008 Name"."""
    years, undated = {}, set()
    for holder in holders:
        m = re.match(r"^([0-9][0-9, -]*[0-9])\s+(.*)$", holder)
        if not m:
            undated.add(SAME_PERSON.get(holder, holder))
            continue
        name = SAME_PERSON.get(m.group(2), m.group(2))
        for part in m.group(1).split(","):
            first, _, last = part.strip().partition("-")
            years.setdefault(name, set()).update(range(int(first), int(last or first) + 1))
    lines = []
    for name in sorted(set(years) | undated, key=str.lower):
        if name not in years:
            lines.append(name)
            continue
        spans, ys = [], sorted(years[name])
        start = prev = ys[0]
        for y in ys[1:] + [None]:
            if y != prev + 1 if y is not None else True:
                spans.append(f"{start}-{prev}" if prev != start else f"{start}")
                start = y
            prev = y if y is not None else prev
        lines.append(f"{', '.join(spans)} {name}")
    return lines


def main(headers):
    paras = paragraphs(open(COPYRIGHT, encoding="utf-8").read())
    literal, globs = {}, []
    for index, (patterns, _, _) in enumerate(paras):
        for p in patterns:
            if any(c in p for c in "*?["):
                if p != "*":
                    globs.append((index, p))
            else:
                literal.setdefault(p, []).append(index)
    holders, unmatched = set(), []
    for header in headers:
        rel = header.split("/usr/include/", 1)[-1]
        # The source tree keeps each library's headers under libs/<library>/include: the library is
        # the one that lists the file, or else the one named by the header's folder.
        path = next((k for k in literal if k.startswith("libs/") and k.endswith("/include/" + rel)), None)
        if path is None and rel.count("/") > 1:
            path = f"libs/{rel.split('/')[1]}/include/{rel}"
        hits = literal.get(path, []) + [i for i, p in globs if path and fnmatch.fnmatchcase(path, p)]
        if not hits:
            unmatched.append(rel)
            continue
        # In this format the last paragraph that matches a file is the one that holds for it.
        _, found_holders, licence = paras[max(hits)]
        holders.update(found_holders)
        if licence != "BSL-1.0":
            print(f"{rel}: {licence}: {'; '.join(found_holders)}", file=sys.stderr)
    for line in merged(holders):
        print(line)
    if unmatched:
        print(f"{len(unmatched)} headers only under 'Files: *' (Boost project contributors, BSL-1.0):", file=sys.stderr)
        for u in unmatched:
            print("  " + u, file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
