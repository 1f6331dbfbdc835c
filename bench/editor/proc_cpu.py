#!/usr/bin/env python3
"""proc_cpu.py PID SECONDS PHASE: CPU (% of one core) over SECONDS of PID ("program") and of the
processes below it, summed by command name, one line each: PHASE, process, cpu."""
import os
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def stats():
    out = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                s = f.read()
        except OSError:
            continue
        rest = s[s.rindex(")") + 2:].split()
        out[int(d)] = (s[s.index("(") + 1:s.rindex(")")], int(rest[1]), int(rest[11]) + int(rest[12]))
    return out


def below(root, st):
    found, grew = {root}, True
    while grew:
        grew = False
        for pid, (_, ppid, _) in st.items():
            if ppid in found and pid not in found:
                found.add(pid)
                grew = True
    return found


root, secs, phase = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
a = stats()
t0 = time.monotonic()
time.sleep(secs)
dt = time.monotonic() - t0
b = stats()
cpu = {}
for pid in below(root, a) | below(root, b):
    if pid not in b:
        continue
    name = "program (%s)" % b[pid][0] if pid == root else b[pid][0]
    before = a[pid][2] if pid in a and a[pid][0] == b[pid][0] else 0
    cpu[name] = cpu.get(name, 0.0) + 100.0 * (b[pid][2] - before) / TICKS / dt
for name in sorted(cpu):
    print("%-34s %-30s %8.1f" % (phase, name, cpu[name]))
