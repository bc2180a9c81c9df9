#!/usr/bin/env python3
"""Instruction classes of a callgrind profile, per output frame.

Run the count program under callgrind with --dump-instr=yes, then:
    bench/instruction_mix.py OUT.cg build/bench/zarnik_engine_count [FRAMES]

Each executed instruction of the program's own code is classed from its disassembly (objdump):
floating-point arithmetic (scalar or two-lane), loads and stores through memory, register copies,
stack spills and reloads, branches and compares, calls, and the rest (integer work).
"""
import collections
import re
import subprocess
import sys


def parse_pos(tok, prev):
    if tok == "*":
        return prev
    if tok[0] in "+-":
        return prev + int(tok, 0)
    return int(tok, 0)


def executed(cg_path, program):
    counts = collections.Counter()
    names, obj, addr, line, after_calls = {}, None, 0, 0, False
    for raw in open(cg_path):
        s = raw.strip()
        if not s:
            continue
        m = re.match(r"^(c?ob|c?fl|fi|fe|c?fi|c?fn)=\((\d+)\)(?: (.*))?$", s)
        if m:
            kind, idx, name = m.groups()
            key = (kind.lstrip("c")[:2], idx)
            if name:
                names[key] = name
            if kind == "ob":
                obj = names.get(key)
            continue
        if s.startswith("calls="):
            after_calls = True
            continue
        if s[0] in "0123456789+-*":
            parts = s.split()
            addr, line = parse_pos(parts[0], addr), parse_pos(parts[1], line)
            if after_calls:
                after_calls = False  # the cost line of a call: inclusive, not this instruction's
                continue
            if obj and obj.endswith(program.split("/")[-1]) and len(parts) > 2:
                counts[addr] += int(parts[2])
    return counts


def classify(op, args):
    if op.startswith("v"):
        op = op[1:]  # the AVX encoding of the same operation
    if op in ("call", "ret", "push", "pop"):
        return "calls"
    if op.startswith(("j", "cmp", "ucomi", "comi", "test", "cmov", "set")):
        return "branches and compares"
    if op.startswith(("mov", "vmov", "lea")) or op in ("unpcklpd", "unpckhpd", "shufpd"):
        if "rsp" in args or "rbp" in args:
            return "stack spills and reloads"
        return "loads and stores" if "[" in args else "register copies"
    if op.endswith(("sd", "pd")) or op.startswith("cvt") or op in ("andpd", "andnpd", "orpd", "xorpd"):
        return "floating-point arithmetic"
    return "other (integer)"


def main():
    cg_path, program = sys.argv[1], sys.argv[2]
    frames = float(sys.argv[3]) if len(sys.argv) > 3 else 96000.0
    dis = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-M", "intel", program],
                         capture_output=True, text=True, check=True).stdout
    insns = {}
    for l in dis.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", l)
        if m:
            insns[int(m.group(1), 16)] = (m.group(2), m.group(3))
    classes = collections.Counter()
    for a, c in executed(cg_path, program).items():
        classes[classify(*insns.get(a, ("?", "")))] += c
    for name, c in classes.most_common():
        print(f"{name:28s} {c / frames:8.0f}")
    print(f"{'total':28s} {sum(classes.values()) / frames:8.0f}")


if __name__ == "__main__":
    main()
