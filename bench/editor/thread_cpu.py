#!/usr/bin/env python3
"""thread_cpu.py PID SECONDS PHASE: CPU (% of one core) over SECONDS of each thread of PID, summed by
thread name, one line each: PHASE, thread, cpu; then the process's total."""
import os
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def stats(pid):
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for t in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, t)) as f:
                s = f.read()
        except OSError:
            continue
        name = s[s.index("(") + 1:s.rindex(")")]
        try:
            # nanoseconds on a CPU: finer than the clock ticks of stat
            with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            rest = s[s.rindex(")") + 2:].split()
            ns = (int(rest[11]) + int(rest[12])) * 1e9 / TICKS
        out[int(t)] = (name, ns)
    return out


pid, secs, phase = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
a = stats(pid)
t0 = time.monotonic()
time.sleep(secs)
dt = time.monotonic() - t0
b = stats(pid)
cpu = {}
names = {}
for tid, (name, _) in b.items():
    names[name] = names.get(name, 0) + 1
for tid, (name, ticks) in b.items():
    before = a[tid][1] if tid in a and a[tid][0] == name else 0
    # threads without a name of their own carry the program's: tell them apart by id
    label = "main thread" if tid == pid else (name if names[name] == 1 else "%s %d" % (name, tid))
    cpu[label] = cpu.get(label, 0.0) + 100.0 * (ticks - before) / 1e9 / dt
for name in sorted(cpu, key=lambda n: -cpu[n]):
    print("%-34s thread %-22s %8.2f" % (phase, name, cpu[name]))
print("%-34s thread %-22s %8.2f" % (phase, "(all)", sum(cpu.values())))
