#!/usr/bin/env python3
"""Reads a callgrind profile made with --dump-instr=yes and prints, for ANSWERS answers, the
instructions run per answer and the code an answer runs through: the distinct instructions
run at least once per answer on average, and the 64-byte cache lines they lie in. A CPU whose
instruction cache the kernel empties at every system call fetches those lines again for each
answer, from wherever a busy neighbour has left them.

  hot_code.py PROFILE ANSWERS [FUNCTIONS]   FUNCTIONS: also list that many functions by lines
"""
import collections
import re
import sys


def read_profile(path):
    """Instructions run at each address, and the function each address belongs to."""
    names, runs, function_of = {}, collections.Counter(), {}
    fields, function, address, call_cost_next = None, None, 0, False
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if line.startswith("positions:"):
            fields = len(line.split()) - 1
            continue
        named = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
        if named:
            kind, key, name = named.groups()
            if name:
                names[key] = name
            if kind == "fn":
                function = names.get(key, "?")
            continue
        if line.startswith("calls="):
            call_cost_next = True  # the next cost line is the call's inclusive cost
            continue
        if not line or not (line[0].isdigit() or line[0] in "+-*"):
            continue
        tokens = line.split()
        first = tokens[0]
        if first.startswith("0x"):
            address = int(first, 16)
        elif first[0] in "+-":
            step = int(first[1:], 0)
            address += step if first[0] == "+" else -step
        elif first != "*":
            address = int(first)
        if call_cost_next:
            call_cost_next = False
            continue
        if len(tokens) > fields:
            runs[address] += int(tokens[fields])
            function_of[address] = function
    return runs, function_of


def main():
    path, answers = sys.argv[1], int(sys.argv[2])
    listed = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    runs, function_of = read_profile(path)
    hot = [a for a, n in runs.items() if n >= answers]
    lines = {a >> 6 for a in hot}
    print(f"{sum(runs.values()) / answers:.0f} instructions per answer; {len(hot)} run on every "
          f"answer, in {len(lines)} cache lines ({len(lines) * 64} bytes)")
    by_function = collections.defaultdict(set)
    for a in hot:
        by_function[function_of[a]].add(a >> 6)
    ranked = sorted(by_function.items(), key=lambda item: -len(item[1]))
    for function, its_lines in ranked[:listed]:
        print(f"  {len(its_lines):4d} lines  {function[:110]}")


if __name__ == "__main__":
    main()
