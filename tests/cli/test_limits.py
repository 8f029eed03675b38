"""Long and deep inputs: valid ones give the right result, hostile ones a
message and their status, and none takes memory beyond a few times its own
size. Memory is the peak resident size of the one child process."""

import os
import random
import resource
import struct
import subprocess
import unittest

from clitest import WINDOWS, CliCase, command, posix_only
from test_archive import archive, record

# The sanitizer build takes far more memory and time: there the bound is not
# checked and the long literal is shorter.
SANITIZED = os.environ.get("QBTOOL_SANITIZED") == "1"
MB = 1024 * 1024


class Limits(CliCase):
    def run_measured(self, *args, stdout=subprocess.PIPE):
        """Runs qbtool; returns (status, output, peak resident bytes)."""
        proc = subprocess.Popen(command(*args), cwd=self.dir, stdin=subprocess.DEVNULL, stdout=stdout)
        out = proc.stdout.read() if stdout == subprocess.PIPE else b""
        if proc.stdout:
            proc.stdout.close()
        _, wait_status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(wait_status)
        return proc.returncode, out, usage.ru_maxrss * 1024

    def assert_memory(self, peak, input_size):
        # Under Wine the peak is Wine's own as much as ours.
        if not SANITIZED and not WINDOWS:
            self.assertLessEqual(peak, 64 * MB + 4 * input_size, f"peak {peak} bytes for {input_size} bytes of input")

    def test_long_string_literal(self):
        n = (10 if SANITIZED else 100) * MB
        text = b'%s(' + str(n).encode() + b',"' + b"x" * n + b'")'  # the length printed is without the NUL
        self.write("long.qbs", text)
        status, out, peak = self.run_measured("-c", "long.qbs")
        self.assertEqual((status, out), (0, b""))
        self.assert_memory(peak, len(text))
        qb = self.read("long.qbs.qb")
        self.assertEqual(len(qb), 1 + 4 + n + 1 + 1)
        self.assertEqual(qb[:5] + qb[-2:], b"\x1b" + struct.pack("<I", n + 1) + b"\0\0")
        self.assertEqual(qb.count(b"x"), n)
        del qb

        with open(self.dir / "long.txt", "wb") as f:
            status, _, peak = self.run_measured("-d", "long.qbs.qb", stdout=f)
        self.assertEqual(status, 0)
        self.assert_memory(peak, n)
        printed = self.read("long.txt")
        literal = printed.index(b"%s(")
        self.assertEqual(printed[literal:literal + len(text)], text)

    def test_hostile_inputs(self):
        deep_if = "if " * 100000 + ":i " + "endif " * 100000
        count = struct.pack("<I", 0x7FFFFFFF)
        many = archive(record("a.qb", b"x"), count=0xFFFFFFFF)
        claim = archive(record("huge.qb", b"\xffab", fsize=0xFFFFFFFF, csize=3))
        stored = archive(record("huge.qb", b"ab", fsize=0xFFFFFFFF))
        cases = [
            # (input file, its bytes, arguments, expected output, status)
            ("deep.qbs", deep_if, ("-c",), "Jump of 65536 bytes does not fit in 16 bits at line 1\n", 1),
            ("open.qbs", "if " * 100000, ("-c",), "End of text inside an if block at line 1\n", 1),
            ("sw.qbs", "switch case " * 100000, ("-c",), "End of text inside a switch at line 1\n", 1),
            ("sel.qbs", "select(2f,2147483647, 01 00)", ("-c",), "Wrong select syntax...\n", 1),
            ("a.prd", many, ("-p", "list"), "a.qb 0xac936afa\nBroken archive 'a.prd'!\n", 1),
            ("a.prd", many, ("-p", "x"), "Extracting 'a.qb'...\nBroken archive 'a.prd'!\n", 1),
            ("a.prd", claim, ("-p", "x"), "Extracting 'huge.qb'...\n\nERROR: 'huge.qb' ends after 2 of 4294967295 bytes\n",
             1),
            ("a.prd", stored, ("-p", "x"), "Broken archive 'a.prd'!\n", 1),
        ]
        for name, data, args, expected, status in cases:
            with self.subTest(args=args, expected=expected):
                path = self.write(name, data)
                r_status, out, peak = self.run_measured(*args, name)
                self.assertTrue(out.decode("latin-1").endswith(expected), out[-200:])
                self.assertEqual(r_status, status)
                self.assert_memory(peak, path.stat().st_size)

        # Adding to an archive that declares 2^32-1 members leaves it as it was.
        self.write("m.qb", b"qb")
        self.write("a.prd", many)
        r_status, out, _ = self.run_measured("-p", "addx", "a.prd", "m.qb", "0")
        self.assertEqual((r_status, out), (1, b"Adding 'm.qb'\nBroken archive 'a.prd'!\n"))
        self.assertEqual(self.read("a.prd"), many)

        # The decompiler prints a cut-short select like an unknown token, with
        # everything before it, and fails without a table file.
        self.write("sel.qb", b"\x01\x2f" + count + b"\0" * 12)
        r_status, out, peak = self.run_measured("-d", "sel.qb")
        self.assertIn(b"\n:i Truncated instruction at 00000001:2f", out)
        self.assertEqual(r_status, 1)
        self.assertFalse(self.exists("sel.qb_table.qbi"))
        self.assert_memory(peak, 18)

    @unittest.skipIf(SANITIZED, "the sanitizers need far more address space")
    @posix_only("address-space limits")
    def test_out_of_memory(self):
        # A literal, then groups of eight 18-byte matches: 17 bytes make 144.
        groups = 8 * MB // 17
        bomb = b"\x01a" + b"\xee\xff" * 7 + (b"\x00" + b"\xee\xff" * 8) * groups
        unpacked = 1 + 7 * 18 + 8 * 18 * groups
        self.write("bomb.bin", bomb)
        self.write("bomb.prd", archive(record("big.qb", bomb, fsize=unpacked, csize=len(bomb))))
        self.write("m.qb", random.Random(6).randbytes(16 * MB))
        full = archive(record("old.qb", random.Random(7).randbytes(16 * MB)))
        self.write("a.prd", full)

        def limit():  # room to read the inputs, none for what is built from them
            resource.setrlimit(resource.RLIMIT_AS, (64 * MB, 64 * MB))

        with open(self.dir / "t.qb", "wb") as f:  # sparse: larger than the limit, yet no time to write
            f.truncate(96 * MB)

        cases = [
            # (arguments, status, the last line printed)
            (("-p", "jdc", "bomb.bin"), 2, b"Out of memory!\n"),
            (("-p", "x", "bomb.prd"), 2, b"Out of memory!\n"),
            (("-p", "addx", "a.prd", "m.qb", "0"), 2, b"Out of memory!\n"),
            # -t fails with status 1 whatever the reason, and says no more
            (("-t", "t.qb"), 1, b"THIS FUNCTION IS DEPRECATED...\n"),
        ]
        for args, status, last in cases:
            with self.subTest(args=args):
                proc = subprocess.run(command(*args), cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, preexec_fn=limit, timeout=60)
                self.assertEqual((proc.returncode, proc.stdout.splitlines(True)[-1]), (status, last))
        self.assertEqual(self.read("a.prd"), full)
        self.assertFalse(self.exists("uncomp.bin") or self.exists("big.qb") or self.exists("t.qb.tab"))


if __name__ == "__main__":
    unittest.main()
