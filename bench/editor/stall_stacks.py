#!/usr/bin/env python3
"""stall_stacks.py SAMPLES [MIN_MS] [MARKS]: the message thread's stalls in a file of stall_sampler.so
and what the thread did in each.

A sample is idle when the thread waits in its event loop (editor_bench's pump sleeps between
messages; JUCE's loop polls in sleepUntilNextEvent); a stall is a run of busy samples. For every
stall of at least MIN_MS (default 50) it prints its start, its length, the frames every sample in it
shares and its commonest stacks below those. MARKS: lines "MS TEXT" (editor_bench's stderr) placed
before the stall that follows them."""
import collections
import os
import re
import subprocess
import sys

# Frames of the message loop itself: a stall's phases are told apart by the first frames below them.
PLUMBING = re.compile(r"_M_invoke|pumpFor|dispatchNextMessageOnSystemQueue|invokeEventLoopCallbackForFd|"
                      r"InternalMessageQueue|^main \[|^_start|__libc_start|messageCallback\(\)|"
                      r"MessageManager::runDispatchLoop|JUCEApplicationBase::main|juce_gtkWebkitMain")

IDLE = ("sleepUntilNextEvent", "MessageManager::runDispatchLoop", "pumpFor", "juce::detail::dispatchNextMessageOnSystemQueue(bool)::")


def read_samples(path):
    samples = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2 or parts[0] == "#":
                continue
            fields = {}
            while len(parts) > 1 and re.match(r"^(cpu|rq)=", parts[1]):
                k, v = parts.pop(1).split("=")
                fields[k] = float(v)
            cpu = (fields["cpu"], fields.get("rq", 0.0)) if "cpu" in fields else None
            samples.append((float(parts[0]), cpu, parts[1:]))
    return samples


def symbolise(frames):
    """module+0xoff(sym) -> function name, with addr2line where the module has symbols."""
    by_module = collections.defaultdict(set)
    for fr in frames:
        m = re.match(r"(.*)\+0x([0-9a-f]+)(?:\((.*)\))?$", fr)
        if m and os.path.exists(m.group(1)):
            by_module[m.group(1)].add(int(m.group(2), 16) - 1)
    names = {}
    for module, offs in by_module.items():
        offs = sorted(offs)
        try:
            res = subprocess.run(["addr2line", "-f", "-C", "-e", module] + ["0x%x" % o for o in offs],
                                 capture_output=True, text=True, timeout=120).stdout.splitlines()
        except (OSError, subprocess.TimeoutExpired):
            res = []
        for i, o in enumerate(offs):
            names[(module, o)] = res[2 * i] if 2 * i < len(res) else "??"
    out = {}
    for fr in frames:
        m = re.match(r"(.*)\+0x([0-9a-f]+)(?:\((.*)\))?$", fr)
        if not m:
            out[fr] = fr
            continue
        module, off, dyn = m.group(1), int(m.group(2), 16) - 1, m.group(3)
        name = names.get((module, off), "??")
        if name == "??" and dyn:
            name = dyn + "+?"
        out[fr] = "%s [%s]" % (re.sub(r"\s+", " ", name)[:160], os.path.basename(module))
    return out


def is_idle(names):
    """Idle: the innermost frames wait (poll, sleep) straight under the event loop's wait."""
    for i, n in enumerate(names[:6]):
        if any(k in n for k in IDLE):
            return all(re.search(r"poll|sleep|select|nanosleep|\[libc", x) for x in names[:i])
        if "main [" in n and i > 0 and all(re.search(r"sleep|\[libc", x) for x in names[:i]):
            return True
    return False


def main():
    path = sys.argv[1]
    min_ms = float(sys.argv[2]) if len(sys.argv) > 2 else 50.0
    start = 0.0
    with open(path) as f:
        first = f.readline().split()
        if first[:2] == ["#", "start"]:
            start = float(first[2])
    marks = []
    if len(sys.argv) > 3:
        with open(sys.argv[3]) as f:
            for line in f:
                m = re.match(r"\s*mark\s+([0-9.]+)\s+(.*)", line)
                if m:
                    marks.append((float(m.group(1)) - start, m.group(2).strip()))
    samples = read_samples(path)
    if not samples:
        print("no samples")
        return
    gaps = sorted(b[0] - a[0] for a, b in zip(samples, samples[1:]))
    period = gaps[len(gaps) // 2] if gaps else 2.0
    names = symbolise({fr for _, _, st in samples for fr in st})
    runs, cur = [], []
    for t, cpu, st in samples:
        ns = [names[fr] for fr in st]
        if is_idle(ns):
            if cur:
                runs.append(cur)
            cur = []
        else:
            cur.append((t, ns, cpu))
    if cur:
        runs.append(cur)
    stalls = [r for r in runs if r[-1][0] - r[0][0] + period >= min_ms]
    print("%d samples, period %.1f ms, %d stalls of %g ms or more" % (len(samples), period, len(stalls), min_ms))
    for r in stalls:
        t0, t1 = r[0][0], r[-1][0] + period
        before = [m for m in marks if m[0] <= t0]
        cpu = (r[-1][2][0] - r[0][2][0], r[-1][2][1] - r[0][2][1]) if r[0][2] is not None else (float("nan"),) * 2
        print("\n== stall at %.0f ms, %.0f ms long (on CPU %.0f ms, waiting for a CPU %.0f ms), %d samples%s" % (
            t0, t1 - t0, cpu[0], cpu[1], len(r), ("  (after: %s at %.0f)" % (before[-1][1], before[-1][0])) if before else ""))
        stacks = [list(reversed(ns)) for _, ns, _ in r]   # outermost first
        common = 0
        while all(len(s) > common and s[common] == stacks[0][common] for s in stacks):
            common += 1
        shared = stacks[0][:common]
        print("   shared by all (outermost first, last 8):")
        for n in shared[-8:]:
            print("      " + n)
        # Phases in time order: consecutive samples grouped by their frame just below the shared part.
        groups = []
        for (t, _, c), s in zip(r, stacks):
            inner = [x for x in s[common:] if not PLUMBING.search(x)]
            key = " > ".join(inner[:2]) if inner else "(message loop)"
            if groups and groups[-1][0] == key:
                groups[-1][2].append(s)
                groups[-1][4][0] = c
            else:
                groups.append((key, t, [s], c, [c]))
        print("   in time order (frame below the shared part: samples; its commonest stack, innermost last):")
        for key, t, ss, c0, c1 in groups:
            if len(ss) * period < 4 and len(groups) > 12:
                continue
            tails = collections.Counter(tuple(s[common:][-14:]) for s in ss)
            tail, n = tails.most_common(1)[0]
            oncpu = (" (on CPU %.0f, waiting for a CPU %.0f)" % (c1[0][0] - c0[0], c1[0][1] - c0[1])) if c0 is not None else ""
            print("      +%.0f ms, %d samples%s: %s" % (t - t0, len(ss), oncpu, key))
            for x in tail:
                print("            " + x)


if __name__ == "__main__":
    main()
