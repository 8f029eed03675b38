#!/usr/bin/env python3
"""Whole-process benchmark of `qbtool -c`: generates script text of 1, 4, 16 and
64 MiB (names, integers, floats, vectors, strings, structures, if/else and
switch blocks, jumps), compiles each one and prints time, throughput and peak
memory. Time per MiB should stay flat as the size grows.

    python3 bench/compile_scaling.py [path/to/qbtool] [sizes in MiB ...]
"""

import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TOOL = os.path.join(HERE, "..", "build", "release", "qbtool")


def make_script(path, size):
    rng = random.Random(size)
    names = [f"name_{i}" for i in range(4000)]
    with open(path, "w", encoding="latin-1") as f:
        written = 0
        for i, name in enumerate(names):
            written += f.write(f'#addx 0x{(i * 2654435761) & 0xFFFFFFFF:08x} "{name}"\n')
        label = 0
        while written < size:
            a, b = rng.choice(names), rng.choice(names)
            pick = rng.randrange(7)
            if pick == 0:
                n = rng.randrange(1 << 32)
                s = f":i ${a}$ = %i({n},{n:08x})\n"
            elif pick == 1:
                s = f":i ${a}$ = %f({rng.randrange(-1 << 20, 1 << 20) / 64:.6f})\n"
            elif pick == 2:
                s = f":i call ${a}$ arguments \n\t${b}$ = %s(11,\"hello world\")\n"
            elif pick == 3:
                s = (f":i if ${a}$\n\t:i ${b}$ = %vec3(1.000000,-2.500000,3.250000)\n:i else \n"
                     f"\t:i return\n:i endif\n")
            elif pick == 4:
                s = f":i ${a}$ = :s{{\n\t:i ${b}$ = %sc(2,\"hi\")\n:i :s}}\n"
            elif pick == 5:
                s = (f":i switch ${a}$\n\t:i case %i(1,00000001)\n\t\t:i ${b}$\n\t\t:i endcase\n"
                     f"\tdefault \n\t\t:i ${b}$\n\t\t:i end_switch\n")
            else:
                s = f":i while\n\t:BREAKTO({label})\n:i loop_to  :POS({label}) \n"
                label += 1
            written += f.write(s)
        f.write(":i :end\n")


def run(tool, path):
    start = time.perf_counter()
    proc = subprocess.Popen([tool, "-c", path], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"qbtool -c {path} failed with status {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_maxrss  # KiB on Linux


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_TOOL
    sizes = [int(s) for s in sys.argv[2:]] or [1, 4, 16, 64]
    print(f"{'script':>8} {'seconds':>8} {'MB/s':>7} {'s/MiB':>7} {'peak MiB':>9}")
    with tempfile.TemporaryDirectory(prefix="qbtool-bench-") as tmp:
        for mib in sizes:
            path = os.path.join(tmp, f"script{mib}.qbs")
            make_script(path, mib << 20)
            size = os.path.getsize(path)
            best, peak = min(run(tool, path) for _ in range(3))
            print(f"{mib:>5} MiB {best:8.3f} {size / best / 1e6:7.1f} {best / mib:7.4f} {peak / 1024:9.1f}")
            os.remove(path)
            os.remove(path + ".qb")


if __name__ == "__main__":
    main()
