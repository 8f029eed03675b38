#!/usr/bin/env python3
"""Benchmark of qbtool: generates its inputs, times every command as a whole
process and in-process, and checks the figures against the targets.

    python3 bench/run.py [BUILD_DIR] [--sizes MIB ...] [--repeat N] [--parts whole micro pack lsp]

BUILD_DIR holds the release build with the benchmarks (make bench makes it:
build/bench). Whole-process runs go through /usr/bin/time -v for the peak
memory; without it the peak comes from getrusage of each child.
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"
MB = 1e6


def run_process(cmd, cwd, stdout=subprocess.DEVNULL):
    """Runs cmd once; returns (seconds, peak KiB)."""
    if os.path.exists(TIME):
        fd, report = tempfile.mkstemp(prefix="time-", dir=cwd)
        os.close(fd)
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-v", "-o", report] + cmd, cwd=cwd, stdout=stdout)
        elapsed = time.perf_counter() - start
        peak = 0
        with open(report) as f:
            for line in f:
                if "Maximum resident set size" in line:
                    peak = int(line.rsplit(":", 1)[1])
        os.remove(report)
        status = proc.returncode
    else:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=stdout)
        _, wait_status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        peak = usage.ru_maxrss  # KiB on Linux
        status = os.waitstatus_to_exitcode(wait_status)
    if status != 0:
        sys.exit(f"{' '.join(cmd)} failed with status {status}")
    return elapsed, peak


def best_of(repeat, cmd, cwd, setup=None, stdout_path=None):
    best = None
    for _ in range(repeat):
        if setup:
            setup()
        if stdout_path:
            with open(stdout_path, "wb") as out:
                result = run_process(cmd, cwd, out)
        else:
            result = run_process(cmd, cwd)
        if best is None or result[0] < best[0]:
            best = result
    return best


def member_stream(archive):
    """The compressed data of the first member of a PRE archive."""
    with open(archive, "rb") as f:
        data = f.read()
    _, csize, length, _ = struct.unpack_from("<IIII", data, 12)
    start = 12 + 16 + length
    return data[start:start + csize]


def whole_process(tool, tmp, sizes, repeat):
    rows = []  # (command, input, MiB, in bytes, out bytes, seconds, peak KiB)

    def row(command, what, mib, in_size, out_size, result):
        rows.append((command, what, mib, in_size, out_size, result[0], result[1]))
        seconds, peak = result
        print(f"  {command:<10} {what:<12} {mib:>3} MiB {seconds:8.3f} s {in_size / seconds / MB:8.1f} MB/s"
              f" {peak / 1024:8.1f} MiB peak", flush=True)

    xxd = shutil.which("xxd")
    for mib in sizes:
        script = f"script_{mib}.txt"
        qb_file = f"qb_{mib}.qb"
        script_size = os.path.getsize(os.path.join(tmp, script))
        qb_size = os.path.getsize(os.path.join(tmp, qb_file))

        r = best_of(repeat, [tool, "-c", script], tmp)
        row("compile", "script text", mib, script_size, os.path.getsize(os.path.join(tmp, script + ".qb")), r)
        os.remove(os.path.join(tmp, script + ".qb"))

        text_out = os.path.join(tmp, "decompiled.txt")
        r = best_of(repeat, [tool, "-d", qb_file], tmp, stdout_path=text_out)
        out_size = os.path.getsize(text_out) + os.path.getsize(os.path.join(tmp, qb_file + "_table.qbi"))
        row("decompile", "QB file", mib, qb_size, out_size, r)
        os.remove(text_out)

        if xxd:
            hex_out = os.path.join(tmp, "hex.txt")
            r = best_of(repeat, [xxd, qb_file], tmp, stdout_path=hex_out)
            row("xxd", "QB file", mib, qb_size, os.path.getsize(hex_out), r)
            os.remove(hex_out)

        for what, name, size in (("script text", script, script_size), ("QB file", qb_file, qb_size)):
            archive = os.path.join(tmp, "bench.prd")

            def fresh_archive():
                subprocess.run([tool, "-p", "new", archive], check=True, stdout=subprocess.DEVNULL)

            r = best_of(repeat, [tool, "-p", "add", archive, name, "0"], tmp, setup=fresh_archive)
            stream = member_stream(archive)
            row("compress", what, mib, size, len(stream), r)
            with open(os.path.join(tmp, "stream.bin"), "wb") as f:
                f.write(stream)
            r = best_of(repeat, [tool, "-p", "jdc", "stream.bin"], tmp)
            if os.path.getsize(os.path.join(tmp, "uncomp.bin")) != size:
                sys.exit("jdc gave back a different size")
            # Decoding speed is counted in bytes produced.
            rows.append(("decompress", what, mib, size, len(stream), r[0], r[1]))
            print(f"  {'decompress':<10} {what:<12} {mib:>3} MiB {r[0]:8.3f} s {size / r[0] / MB:8.1f} MB/s"
                  f" {r[1] / 1024:8.1f} MiB peak", flush=True)
            for leftover in (archive, "stream.bin", "uncomp.bin"):
                os.remove(os.path.join(tmp, leftover))
    return rows


def pack_bench(tool, make_inputs, tmp, repeat, count=2000, kib=20):
    """`-p pack` of a folder of `count` scripts of `kib` KiB against `-p add` of the same bytes as one
    file; returns (pack seconds, add seconds)."""
    subprocess.run([make_inputs, "--tree", tmp, str(count), str(kib)], check=True)
    size = count * kib * 1024
    archive = os.path.join(tmp, "one.prd")

    def fresh_archive():
        subprocess.run([tool, "-p", "new", archive], check=True, stdout=subprocess.DEVNULL)

    add = best_of(repeat, [tool, "-p", "add", archive, "tree.txt", "0"], tmp, setup=fresh_archive)
    pack = best_of(repeat, [tool, "-p", "pack", "tree.prd", "tree"], tmp)
    with open(os.path.join(tmp, "tree.prd"), "rb") as f:
        if struct.unpack("<3I", f.read(12))[2] != count:
            sys.exit("pack did not store every file")
    for what, (seconds, peak) in (("add", add), ("pack", pack)):
        print(f"  {what:<10} {count} x {kib} KiB {seconds:8.3f} s {size / seconds / MB:8.1f} MB/s"
              f" {peak / 1024:8.1f} MiB peak", flush=True)
    for leftover in ("one.prd", "tree.prd", "tree.txt"):
        os.remove(os.path.join(tmp, leftover))
    shutil.rmtree(os.path.join(tmp, "tree"))
    return pack[0], add[0]


def apply_bench(tool, tmp, repeat, count=500, lines=60):
    """`-p apply` of a folder of `count` edited texts onto a `count`-member archive against `-c` of each text
    plus one `-p put` each; returns (apply seconds, separate seconds)."""
    root = os.path.join(tmp, "apply")
    texts = os.path.join(root, "mod", "scripts")
    os.makedirs(texts)

    def write_texts(edited):
        for k in range(count):
            body = [f'#addx 0x{k + 1:08x} "name_{k}"\n', "#addx 0x00000001 \"value\"\n"]
            body += [f":i $name_{k}$ = %i({j},{j:08x})\n" for j in range(lines)]
            body.append(f':i $value$ = %s(8,"edit {k:03d}")\n' if edited else ":i $value$ = %i(0,00000000)\n")
            with open(os.path.join(texts, f"s{k}.qbs"), "w") as f:
                f.write("".join(body))

    base = os.path.join(root, "base.prd")
    archive = os.path.join(root, "game.prd")
    write_texts(False)
    subprocess.run([tool, "-p", "new", base], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "-p", "apply", base, "mod"], cwd=root, check=True, stdout=subprocess.DEVNULL)
    os.remove(base + ".bak")
    write_texts(True)

    def fresh_archive():
        shutil.copyfile(base, archive)
        for leftover in (archive + ".bak",):
            if os.path.exists(leftover):
                os.remove(leftover)

    applied = best_of(repeat, [tool, "-p", "apply", "game.prd", "mod"], root, setup=fresh_archive)
    with open(archive, "rb") as f:
        one_step = f.read()
    separate = None
    for _ in range(repeat):
        fresh_archive()
        start = time.perf_counter()
        for k in range(count):
            text = os.path.join("mod", "scripts", f"s{k}.qbs")
            # Plain runs, without the timing wrapper's own start-up in each.
            subprocess.run([tool, "-c", text], cwd=root, check=True, stdout=subprocess.DEVNULL)
            subprocess.run([tool, "-p", "put", "game.prd", text + ".qb", f"scripts\\s{k}.qb"], cwd=root, check=True,
                           stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        separate = seconds if separate is None else min(separate, seconds)
        for k in range(count):
            os.remove(os.path.join(texts, f"s{k}.qbs.qb"))
    with open(archive, "rb") as f:
        if f.read() != one_step:
            sys.exit("apply and the separate runs made different archives")
    print(f"  {'apply':<10} {count} texts {applied[0]:8.3f} s {applied[1] / 1024:8.1f} MiB peak", flush=True)
    print(f"  {'-c + put':<10} {count} texts {separate:8.3f} s", flush=True)
    shutil.rmtree(root)
    return applied[0], separate


def lsp_frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def lsp_read(stream):
    """The next message the language server sends."""
    return json.loads(lsp_read_raw(stream))


def lsp_read_raw(stream):
    """The next message the language server sends, as the bytes of its body."""
    length = None
    while True:
        line = stream.readline()
        if not line:
            sys.exit("the language server ended early")
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    return stream.read(length)


def lsp_bench(tool, make_inputs, tmp, repeat, mib=1, table=False):
    """From a change of a script of `mib` MiB to its published diagnostics in one running
    `qbtool --lsp`, against `qbtool -c` of the same text as a whole process. With `table`
    the script's names are moved into a table file that it includes, as a decompiled
    script has them."""
    script = os.path.join(tmp, f"script_{mib}.txt")
    if not os.path.exists(script):
        subprocess.run([make_inputs, tmp, str(mib)], check=True)
    with open(script, encoding="latin-1") as f:
        text = f.read()
    if table:
        lines = text.splitlines(keepends=True)
        with open(os.path.join(tmp, "bench_table.qbi"), "w", encoding="latin-1") as f:
            f.writelines(line for line in lines if line.startswith("#addx"))
        text = '%include "bench_table.qbi"\n' + "".join(line for line in lines if not line.startswith("#addx"))
    uri = "file://" + os.path.join(tmp, "bench.qbs")
    server = subprocess.Popen([tool, "--lsp"], cwd=tmp, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def send(message):
        server.stdin.write(lsp_frame(message))
        server.stdin.flush()

    def diagnostics():
        """The next published diagnostics, and when their last byte arrived: the
        server's work ends there, reading the JSON is the editor's."""
        while True:
            body = lsp_read_raw(server.stdout)
            arrived = time.perf_counter()
            m = json.loads(body)
            if m.get("method") == "textDocument/publishDiagnostics":
                return m["params"]["diagnostics"], arrived

    send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"rootUri": "file://" + tmp, "capabilities": {}}})
    lsp_read(server.stdout)
    send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
          "params": {"textDocument": {"uri": uri, "languageId": "qbs", "version": 1, "text": text}}})
    # The generated names' checksums are not the game's: each #addx line gets its note, and those are published too.
    opened = diagnostics()[0]
    if any(d["severity"] == 1 for d in opened):
        sys.exit("the generated script does not compile in the language server")
    best = None
    changed = text
    for k in range(max(repeat, 5)):
        # A line typed at the top (the script ends with ":end"), sent as editors send it: the range and
        # the new text. It adds a diagnostic (a made-up checksum): a list the same as the last one is not
        # sent again.
        line = f'#addx 0x{k + 1:08x} "edit_{k}"\n'
        end = {"line": 0, "character": 0}
        changed = line + changed
        start = time.perf_counter()
        send({"jsonrpc": "2.0", "method": "textDocument/didChange",
              "params": {"textDocument": {"uri": uri, "version": k + 2},
                         "contentChanges": [{"range": {"start": end, "end": end}, "text": line}]}})
        elapsed = diagnostics()[1] - start
        best = elapsed if best is None else min(best, elapsed)
    send({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
    send({"jsonrpc": "2.0", "method": "exit"})
    server.stdin.close()
    server.wait(timeout=60)
    with open(os.path.join(tmp, "edited.qbs"), "w", encoding="latin-1") as f:
        f.write(changed)
    compile_time = best_of(max(repeat, 5), [tool, "-c", "edited.qbs"], tmp)[0]
    size = len(changed.encode("latin-1"))
    where = "names in a table file" if table else "names inline"
    print(f"  {where}: change to diagnostics {mib} MiB {best:8.3f} s {size / best / MB:8.1f} MB/s"
          f" ({len(opened)} diagnostics)")
    print(f"  {where}: -c, whole process     {mib} MiB {compile_time:8.3f} s {size / compile_time / MB:8.1f} MB/s",
          flush=True)
    return best, compile_time


def lsp_burst_bench(tool, make_inputs, tmp, repeat, mib=8, edits=100, gap=0.02):
    """`edits` changes `gap` seconds apart to a script of `mib` MiB open in one running `qbtool --lsp`:
    how many analyses were published, the time from the last change to the last publish, and the server's
    peak memory, against `qbtool -c` of the final text as a whole process."""
    import threading
    script = os.path.join(tmp, f"script_{mib}.txt")
    if not os.path.exists(script):
        subprocess.run([make_inputs, tmp, str(mib)], check=True)
    with open(script, encoding="latin-1") as f:
        text = f.read()
    uri = "file://" + os.path.join(tmp, "burst.qbs")
    best = None
    for attempt in range(repeat):
        report = os.path.join(tmp, "burst-time.txt")
        cmd = [tool, "--lsp"]
        if os.path.exists(TIME):
            cmd = [TIME, "-v", "-o", report] + cmd
        server = subprocess.Popen(cmd, cwd=tmp, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        published = []  # (arrival time, number of diagnostics)
        opened = threading.Event()

        def listen():
            while True:
                try:
                    body = lsp_read_raw(server.stdout)
                except SystemExit:
                    return
                if not body:
                    return
                arrived = time.perf_counter()
                m = json.loads(body)
                if m.get("method") == "textDocument/publishDiagnostics":
                    published.append((arrived, len(m["params"]["diagnostics"])))
                    opened.set()

        listener = threading.Thread(target=listen, daemon=True)
        listener.start()

        def send(message):
            server.stdin.write(lsp_frame(message))
            server.stdin.flush()

        send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
              "params": {"rootUri": "file://" + tmp, "capabilities": {}}})
        send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
        send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
              "params": {"textDocument": {"uri": uri, "languageId": "qbs", "version": 1, "text": text}}})
        opened.wait(120)
        first = published[0][1]
        del published[:]
        changed = text
        last_sent = None
        for k in range(edits):
            # Each change adds a line at the top, and with it a diagnostic (its made-up checksum).
            line = f'#addx 0x{k + 1:08x} "burst_{k}"\n'
            end = {"line": 0, "character": 0}
            changed = line + changed
            send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                  "params": {"textDocument": {"uri": uri, "version": k + 2},
                             "contentChanges": [{"range": {"start": end, "end": end}, "text": line}]}})
            last_sent = time.perf_counter()
            time.sleep(gap)
        deadline = time.perf_counter() + 120
        while not (published and published[-1][1] == first + edits) and time.perf_counter() < deadline:
            time.sleep(0.005)
        if not published or published[-1][1] != first + edits:
            counts = [n for _, n in published]
            sys.exit(f"the language server never published the burst's last diagnostics: {first} then {counts}")
        latency = published[-1][0] - last_sent
        count = len(published)
        send({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
        send({"jsonrpc": "2.0", "method": "exit"})
        server.stdin.close()
        server.wait(timeout=60)
        listener.join(5)
        peak = 0
        if os.path.exists(report):
            with open(report) as f:
                for line in f:
                    if "Maximum resident set size" in line:
                        peak = int(line.rsplit(":", 1)[1])
            os.remove(report)
        if best is None or latency < best[0]:
            best = (latency, count, peak)
    with open(os.path.join(tmp, "burst.qbs"), "w", encoding="latin-1") as f:
        f.write(changed)
    compile_time, compile_peak = best_of(max(repeat, 3), [tool, "-c", "burst.qbs"], tmp)
    latency, count, peak = best
    print(f"  {edits} changes {gap * 1000:.0f} ms apart, {mib} MiB: {count} publishes, the last {latency:.3f} s"
          f" after the last change, {peak / 1024:.1f} MiB peak")
    print(f"  -c of the final text, whole process: {compile_time:.3f} s, {compile_peak / 1024:.1f} MiB peak",
          flush=True)
    return latency, count, peak, compile_time, compile_peak


def micro(binary, json_path):
    subprocess.run([binary, "--benchmark_format=console", f"--benchmark_out={json_path}",
                    "--benchmark_out_format=json"], check=True)
    with open(json_path) as f:
        # Names carry "/iterations:N" when the count is fixed, "/real_time" when wall-clock time is measured.
        return {re.sub(r"(/iterations:\d+)?(/real_time)?$", "", b["name"]): b for b in json.load(f)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build", "bench"))
    parser.add_argument("--sizes", type=int, nargs="+", default=[1, 4, 16, 64])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--parts", nargs="+", choices=["whole", "micro", "pack", "apply", "lsp"],
                        default=["whole", "micro", "pack", "apply", "lsp"],
                        help="what to run: the whole-process table, the in-process benchmarks, pack of a folder,"
                             " apply of a folder, the language server's diagnostics")
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "qbtool"))
    make_inputs = os.path.abspath(os.path.join(args.build, "bench", "make_inputs"))
    micro_bench = os.path.abspath(os.path.join(args.build, "bench", "micro_bench"))

    print(f"qbtool benchmark, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.2f}")
    if not os.path.exists(TIME):
        print(f"note: {TIME} is missing; peak memory comes from getrusage of each child")

    failures = []

    def check(ok, text):
        print(f"  [{'ok' if ok else 'MISSED'}] {text}")
        if not ok:
            failures.append(text)

    rows, results, packed, applied, served, burst = [], {}, None, None, None, None
    with tempfile.TemporaryDirectory(prefix="qbtool-bench-") as tmp:
        if "whole" in args.parts:
            print(f"\nGenerating inputs of {', '.join(map(str, args.sizes))} MiB ...", flush=True)
            subprocess.run([make_inputs, tmp] + [str(s) for s in args.sizes], check=True)
            print("\nWhole process (best of %d runs):" % args.repeat)
            rows = whole_process(tool, tmp, args.sizes, args.repeat)

        if "pack" in args.parts:
            print("\nPacking a folder against adding the same bytes as one file (best of %d runs):" % args.repeat,
                  flush=True)
            packed = pack_bench(tool, make_inputs, tmp, args.repeat)

        if "apply" in args.parts:
            print("\nApplying a folder of 500 edited texts against -c and -p put of each (best of %d runs):"
                  % args.repeat, flush=True)
            applied = apply_bench(tool, tmp, args.repeat)

        if "lsp" in args.parts:
            print("\nLanguage server: a change to its diagnostics against -c of the same text (best of %d runs):"
                  % max(args.repeat, 5), flush=True)
            served = [lsp_bench(tool, make_inputs, tmp, args.repeat, table=table) for table in (True, False)]
            print("\nLanguage server: a burst of changes to a large script against -c of the same text:", flush=True)
            burst = lsp_burst_bench(tool, make_inputs, tmp, args.repeat)

        if "micro" in args.parts:
            print("\nIn process (Google Benchmark):", flush=True)
            results = micro(micro_bench, os.path.join(tmp, "micro.json"))

    print("\nTargets:")
    by = {(r[0], r[1], r[2]): r for r in rows}
    small, large = min(args.sizes), max(args.sizes)
    for command, what in sorted({(r[0], r[1]) for r in rows}):
        if command == "xxd" or small == large:
            continue
        growth = by[(command, what, large)][5] / by[(command, what, small)][5]
        limit = 80 * large / small / 64
        check(growth <= limit, f"{command} {what}: {large} MiB takes {growth:.1f}x the {small} MiB time"
                               f" (at most {limit:.0f}x)")
    for command in ("compile", "decompile"):
        for r in rows:
            if r[0] == command:
                ratio = r[6] * 1024 / (r[3] + r[4])
                check(ratio <= 8, f"{command} {r[2]} MiB: peak memory {ratio:.2f}x input plus output (at most 8x)")

    if packed:
        ratio = packed[0] / packed[1]
        check(ratio <= 1.2, f"pack of 2000 files: {ratio:.2f}x the time of adding their bytes as one file (at most 1.2x)")

    if applied:
        ratio = applied[1] / applied[0]
        check(ratio >= 5, f"apply of 500 texts: {ratio:.1f}x faster than -c and put of each (at least 5x)")

    for (seconds, compile_seconds), where in zip(served or [], ("names in a table file", "names inline")):
        ratio = seconds / compile_seconds
        check(ratio <= 1.5, f"language server, 1 MiB, {where}: a change to its diagnostics takes {ratio:.2f}x"
                            " the time of -c (at most 1.5x)")

    if burst:
        latency, count, peak, compile_seconds, compile_peak = burst
        check(latency <= 1.5 * compile_seconds, f"language server, 8 MiB, 100 changes 20 ms apart: the last publish"
                                                f" {latency / compile_seconds:.2f}x the time of -c (at most 1.5x)")
        if peak and compile_peak:
            check(peak <= 3 * compile_peak, f"language server, 8 MiB: peak memory {peak / compile_peak:.2f}x that of"
                                            " -c (at most 3x)")

    def rate(name):
        return results[name]["bytes_per_second"] / MB

    for what in ("script_text", "qb") if results else ():
        ratio = rate(f"compress/{what}/fast") / rate(f"compress/{what}/plain")
        check(ratio >= 100, f"compress {what}: fast search {ratio:.0f}x the plain scan (at least 100x)")
        check(rate(f"decompress/{what}") >= 300, f"decompress {what}: {rate(f'decompress/{what}'):.0f} MB/s"
                                                  " (at least 300)")
    finder = "find_names/5000_words_join2"
    if finder in results:
        ratio = results[finder]["candidates"] / results[finder + "/zlib_one_core"]["candidates"]
        check(ratio >= 20, f"-k --find, 5000 words, --join 2, one target: {ratio:.0f}x the candidates per second of"
                           " zlib's crc32 on each whole candidate on one core (at least 20x)")
    shapes = sorted({n.split("/")[1] for n in results if n.startswith("compress/") and n.endswith("/plain")}
                    - {"script_text", "qb"})
    for shape in shapes:
        ratio = rate(f"compress/{shape}/fast") / rate(f"compress/{shape}/plain")
        check(ratio >= 1, f"compress {shape}: fast search {ratio:.1f}x the plain scan (never slower)")
    for r in rows:
        if r[0] == "compile" and r[2] == large:
            speed = r[3] / r[5] / MB
            check(speed >= 50, f"compile {large} MiB: {speed:.0f} MB/s of script text (at least 50)")
        if r[0] == "decompile" and r[2] == large:
            speed = r[3] / r[5] / MB
            xxd_row = by.get(("xxd", "QB file", large))
            check(speed >= 100, f"decompile {large} MiB: {speed:.0f} MB/s of QB input (aim: 100)")
            if xxd_row:
                xxd_speed = r[3] / xxd_row[5] / MB
                check(speed > xxd_speed, f"decompile {large} MiB faster than xxd ({xxd_speed:.0f} MB/s)")
    print(f"\n{len(failures)} target(s) missed" if failures else "\nEvery target met")


if __name__ == "__main__":
    main()
