"""What the operating system can get wrong: a second run over the outputs of
the first, text mode, file identity, names outside ASCII, names Windows takes
for something else, and a run ended by a signal while it writes."""

import os
import signal
import subprocess
import time
import unittest

from clitest import WINDOWS, CliCase, command, posix_only, windows_only
from test_archive import EMPTY, archive, record

EXAMPLE_QB = b"\x01\x16" + b"\x11\x11\x11\x11" + b"\x07\x17" + (5).to_bytes(4, "little") + b"\x01\x2b\x11\x11\x11\x11x\0\0"


class SecondRun(CliCase):
    """Every writing command run twice over its own outputs: replacing an
    existing file must work every time (on Windows a plain rename refuses)."""

    def test_every_writer_twice(self):
        self.write("s.qbs", '#addx 0x11111111 "x"\n:i $x$ = %i(5,00000005)\n')
        self.write("t.qb", EXAMPLE_QB)
        self.write("m.qb", b"member " * 100)
        self.write("tree/d/f.qb", b"f")
        self.write("x.prd", archive(record("out\\member.qb", b"out")))
        self.write("stream.bin", b"\x01a")  # a literal: one byte out
        # (arguments, status of the first run, status of the second, the second leaves the files as they were)
        steps = [(("-c", "s.qbs"), 0, 0, True), (("-d", "t.qb"), 0, 0, True), (("-t", "t.qb"), 0, 0, True),
                 (("-p", "new", "a.prd"), 0, 0, True), (("-p", "add", "a.prd", "m.qb", "0"), 0, 0, False),
                 (("-p", "put", "a.prd", "m.qb", "n.qb"), 0, 0, True),
                 (("-p", "putx", "a.prd", "m.qb", "n.qb"), 0, 0, True), (("-p", "rm", "a.prd", "n.qb"), 0, 1, True),
                 (("-p", "pack", "p.prd", "tree"), 0, 0, True), (("-p", "x", "x.prd"), 0, 0, True),
                 (("-p", "jdc", "stream.bin"), 0, 0, True)]
        for args, first_status, second_status, same in steps:
            with self.subTest(args=args):
                first = self.run_tool(*args)
                self.assertEqual(first.status, first_status, first)
                after_first = self.files()
                second = self.run_tool(*args)
                self.assertEqual(second.status, second_status, second)
                if same:
                    self.assertEqual(self.files(), after_first)
                self.assertEqual([n for n in self.files() if ".tmp-" in n], [])


class Bytes(CliCase):
    def test_standard_output_has_no_carriage_returns(self):
        # A Windows runtime in text mode adds CR before every LF.
        self.write("t.qb", EXAMPLE_QB)
        self.write("a.prd", archive(record("a.qb", b"x"), record("b.qb", b"y")))
        for args in (("-d", "t.qb"), ("-p", "list", "a.prd"), ("--help",)):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.status, 0)
                self.assertIn(b"\n", r.stdout)
                self.assertNotIn(b"\r", r.stdout)

    def test_the_same_table_included_twice_in_a_row(self):
        # Each include is closed before the next opens: not a loop, whatever
        # the file system says of the file's identity.
        self.write("t.qbi", '#addx 0x11111111 "x"\n')
        self.write("s.qbs", '%include "t.qbi"\n%include "t.qbi"\n:i $x$\n')
        r = self.run_tool("-c", "s.qbs")
        self.assertEqual((r.text, r.status), ("Including: 't.qbi'\n...done.\nIncluding: 't.qbi'\n...done.\n", 0))
        entry = b"\x2b\x11\x11\x11\x11x\0"
        self.assertEqual(self.read("s.qbs.qb"), b"\x01\x16\x11\x11\x11\x11" + entry + entry + b"\0")
        r = self.run_tool("-c", "s.qbs")
        self.assertEqual(r.status, 0)

    def test_a_path_outside_ascii(self):
        # As an argument, an include, an output beside it and an archive member.
        folder = "\u00dcber"
        # Windows users type the other separator.
        sep = "\\" if WINDOWS else "/"
        self.write(f"{folder}/t.qbi", '#addx 0x11111111 "x"\n')
        self.write(f"{folder}/level.qbs", f'%include "{folder}{sep}t.qbi"\n:i $x$\n'.encode())
        path = f"{folder}{sep}level.qbs"
        r = self.run_tool("-c", path)
        self.assertEqual(r.status, 0, r)
        compiled = (self.dir / folder / "level.qbs.qb").read_bytes()
        self.assertEqual(compiled[-3:], b"x\0\0")
        member = f"{folder}\\level.qbs.qb"
        self.write("a.prd", EMPTY)
        r = self.run_tool("-p", "put", "a.prd", f"{folder}/level.qbs.qb", member)
        self.assertEqual(r.status, 0, r)
        (self.dir / folder / "level.qbs.qb").unlink()
        r = self.run_tool("-p", "x", "a.prd")
        self.assertEqual(r.status, 0, r)
        self.assertEqual((self.dir / folder / "level.qbs.qb").read_bytes(), compiled)
        self.assertIn(f"Extracting '{member}'".encode(), r.stdout)


class WindowsNames(CliCase):
    # Names that Windows reads as something other than a plain relative path.
    UNSAFE = ["\\\\server\\share\\x.qb", "a:b.qb", "dir\\file.qb:stream", "CON", "con.qb", "Aux.txt",
              "dir\\NUL\\x.qb", "prn.tar.gz", "COM1", "lpt9.qb", "file.", "file ", "dir.\\x.qb", "dir \\x.qb",
              "a<b.qb", "a>b.qb", 'a"b.qb', "a|b.qb", "a?b.qb", "a*b.qb", "tab\there.qb", "\x7f.qb"]
    SAFE = ["COM0.qb", "console.qb", "LPT10.qb", "nul_not.qb", "dir.d\\x.qb", ".hidden.qb"]

    @windows_only("device names, streams and wildcards are Windows's")
    def test_unsafe_names_are_skipped(self):
        names = self.UNSAFE + self.SAFE
        self.write("a.prd", archive(*[record(n, b"data") for n in names]))
        r = self.run_tool("-p", "x", "a.prd")
        expected = "".join(f"Skipping unsafe name '{n}'\n" if n in self.UNSAFE else f"Extracting '{n}'...\n"
                           for n in names)
        self.assertEqual(r.text.split("wanted\n", 1)[1], expected)
        self.assertEqual(r.status, 1)
        written = sorted(n for n in self.files() if n != "a.prd")
        self.assertEqual(written, sorted(n.replace("\\", "/") for n in self.SAFE))

    def test_the_same_names_are_plain_on_posix(self):
        if WINDOWS:
            self.skipTest("POSIX only: these names are plain there")
        names = ["CON", "con.qb", "ab:c.qb", "file.", "a?b.qb"]
        self.write("a.prd", archive(*[record(n, b"data") for n in names]))
        r = self.run_tool("-p", "x", "a.prd")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(sorted(n for n in self.files() if n != "a.prd"), sorted(names))


class Interrupts(CliCase):
    """A run ended by a signal while it writes removes its temporary file; the
    old output stays as it was. Under Wine a SIGINT reaches the program as
    Ctrl-C, through its console control handler."""

    SIZE = 128 * 1024 * 1024  # long enough a write to be caught in the act

    def interrupt_while_writing(self, sig):
        old = archive(record("old.qb", b"old member"))
        self.write("a.prd", old)
        with open(self.dir / "big.qb", "wb") as f:
            f.truncate(self.SIZE)
        for _ in range(5):
            proc = subprocess.Popen(command("-p", "addx", "a.prd", "big.qb", "0"), cwd=self.dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            caught = False
            while proc.poll() is None:
                if any(".tmp-" in n for n in os.listdir(self.dir)):
                    proc.send_signal(sig)
                    caught = True
                    break
            out = proc.communicate(timeout=120)[0]
            # Whenever the signal lands, no temporary file is left and the
            # archive is whole: the old one, or the new one when the signal
            # came after it was moved into place.
            self.assertEqual(sorted(os.listdir(self.dir)), ["a.prd", "big.qb"])
            now = self.read("a.prd")
            if caught and b"Done..." not in out and now == old:
                break  # stopped in the middle of the write
            self.assertTrue(now == old or len(now) > self.SIZE)
            self.write("a.prd", old)  # finished before the signal: try again
            time.sleep(0.1)
        else:
            self.fail("the write was never caught")
        if not WINDOWS:  # Wine does not pass on how a Windows process ended
            self.assertEqual(proc.returncode, -sig)

    @posix_only("signals")
    def test_signals_remove_the_temporary_file(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.interrupt_while_writing(sig)

    @windows_only("Ctrl-C")
    def test_ctrl_c_removes_the_temporary_file(self):
        self.interrupt_while_writing(signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
