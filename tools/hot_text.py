#!/usr/bin/env python3
"""Writes hot_text.ld: the code sections that a typical run of lst2grp and
grp2lst executes, which the link of the gateways places side by side.

The kernel maps a program's code 64 KiB at a time around each page that a run
touches; spread over the whole program, the few hundred functions of a run
touch every 64 KiB of it, and all of it counts in the run's resident set. Put
together, they fill a few.

Usage: tools/hot_text.py BUILD_DIR > hot_text.ld
BUILD_DIR is a make bench build (build-bench: the optimised, statically linked
programs, their link maps as BUILD_DIR/lst2grp/lst2grp.map, make_message and
executed_code). The runs are on the benchmark's configuration and messages,
from standard input and from a named file, stepped through by executed_code
(a minute). Run it again after changes that move the work of
a run to other functions; a function left out costs memory, never
correctness.
"""
import bisect
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

# Each gateway's kind of message; its configuration is make bench's own
# (bench/GATEWAY.cfg).
GATEWAYS = {"lst2grp": "mail", "grp2lst": "news"}
BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")
SIZES = (4096, 1 << 20)


def input_sections(map_path):
    """(start, end, section, object) of each code section in the link map."""
    sections = []
    pending = None
    in_memory_map = False
    entry = re.compile(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    with open(map_path) as link_map:
        for line in link_map:
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
            if not in_memory_map:
                continue
            name_only = re.match(r"^ (\.text\S*)\s*$", line)
            if name_only:
                pending = name_only.group(1)
                continue
            found = entry.match(line)
            section = (found.group(1) or pending) if found else None
            pending = None
            if found and section:
                start, size = int(found.group(2), 16), int(found.group(3), 16)
                if size:
                    sections.append((start, start + size, section, found.group(4)))
    return sorted(sections)


def stepped_run(gateway, message, named, folder, tools, work):
    """The addresses of the instructions that one run of GATEWAY executed."""
    command = [os.path.join(tools, "executed_code"), os.devnull if named else message, os.devnull,
               os.path.join(work, "bin", gateway)] + ([message] if named else [])
    run = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"hot_text: a run of {gateway} failed: {run.stderr}")
    return {int(line, 16) for line in run.stdout.split()}


def executed_addresses(gateway, kind, tools, work):
    """The addresses of the instructions that runs of GATEWAY executed: for
    each message and way, in a folder of its own, the first run (which makes
    the journal) and one of another message (which finds it)."""
    cases = []
    for size in SIZES:
        first = os.path.join(work, f"{kind}-{size}")
        with open(first, "wb") as out:
            subprocess.run([os.path.join(tools, "make_message"), kind, str(size)], stdout=out,
                           check=True)
        with open(first, "rb") as data:
            text = data.read()
        other = first + "-other"
        with open(other, "wb") as out:
            out.write(text.replace(b"Message-ID: <", b"Message-ID: <other.", 1))
        for named in (False, True):
            folder = os.path.join(work, f"{gateway}-{size}-{named}")
            os.mkdir(folder)
            cases.append((folder, named, (first, other)))

    def runs_of(case):
        folder, named, messages = case
        addresses = set()
        for message in messages:
            addresses |= stepped_run(gateway, message, named, folder, tools, work)
        return addresses

    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        return set().union(*pool.map(runs_of, cases))


def section_patterns(link_map, addresses):
    """The linker script's patterns of the sections that hold ADDRESSES."""
    sections = input_sections(link_map)
    starts = [start for start, _, _, _ in sections]
    patterns = set()
    for address in addresses:
        at = bisect.bisect_right(starts, address) - 1
        if at < 0 or address >= sections[at][1]:
            continue
        _, _, section, origin = sections[at]
        # An archive's member as "*libc.a:malloc.o", another object by its name.
        member = re.match(r"^(?:.*/)?([^/(]+\.a)\(([^)]+)\)$", origin)
        if member:
            where = f"*{member.group(1)}:{member.group(2)}"
        else:
            where = f"*{os.path.basename(origin)}"
        # Of a string function of the C library, every variant, since which
        # one runs is the CPU's.
        family = re.sub(r"-(sse|avx|evex|ssse|erms|unaligned)[\w-]*\.o$", "-*.o", where)
        if family != where:
            patterns.add(f"{family}(.text .text.*)")
        else:
            patterns.add(f"{where}({section})")
    return patterns


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: tools/hot_text.py BUILD_DIR > hot_text.ld")
    build = os.path.abspath(sys.argv[1])
    patterns = set()
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "bin"))
        for gateway, kind in GATEWAYS.items():
            program = os.path.join(build, "bin", gateway)
            # A copy beside its configuration, as the bench runs it.
            subprocess.run(["cp", program, os.path.join(BENCH, gateway + ".cfg"),
                            os.path.join(work, "bin")], check=True)
            addresses = executed_addresses(gateway, kind, os.path.dirname(program), work)
            patterns |= section_patterns(os.path.join(build, gateway, gateway + ".map"), addresses)
    print("/* The code that a typical run of lst2grp and grp2lst executes, in one")
    print("   place (link_like_the_gateways). Written by tools/hot_text.py: write it")
    print("   again when a run's work moves to other functions. */")
    print("SECTIONS\n{\n  .text.hot :\n  {")
    for pattern in sorted(patterns):
        print(f"    {pattern}")
    print("  }\n}\nINSERT BEFORE .text;")


if __name__ == "__main__":
    main()
