"""Writers under faults: standard output that takes nothing, a full disk, a
regular file where a directory should be. Every failed write shows in the
status, and the files that were there before stay exactly as they were. The
faults used hold for root too (root ignores permission bits)."""

import os
import random
import resource
import signal
import subprocess
import unittest

from clitest import CliCase, Result, command, posix_only
from test_archive import archive, record

LIMIT = 16 * 1024  # every new output below is larger than this
NOISE = random.Random(6).randbytes(40000)  # does not compress below LIMIT


def names_qb(count):
    """A QB file of `count` name entries: its table file is about 30 bytes per entry."""
    return b"".join(b"\x2b" + k.to_bytes(4, "little") + b"name%05d\0" % k for k in range(count)) + b"\0"


# (what, files before the run, arguments, last line of output, status)
WRITERS = [
    ("compile", {"big.qbs": ":i " * 20000, "big.qbs.qb": b"old qb", "temp.dump": b"old dump"},
     ("-c", "big.qbs"), "Couldn't create file 'temp.dump'!\n", 2),
    ("decompile table", {"n.qb": names_qb(1000)},
     ("-d", "n.qb"), "Couldn't create table file 'n.qb_table.qbi'!\n", 2),
    ("add", {"a.prd": archive(record("old.qb", b"old member")), "m.qb": NOISE},
     ("-p", "add", "a.prd", "m.qb", "0"), "Couldn't open file 'a.prd'!\n", 2),
    ("addx", {"a.prd": archive(record("old.qb", b"old member")), "m.qb": NOISE},
     ("-p", "addx", "a.prd", "m.qb", "0"), "Couldn't open file 'a.prd'!\n", 2),
    ("extract", {"a.prd": archive(record("big.qb", NOISE)), "big.qb": b"old member file"},
     ("-p", "x", "a.prd"), "Couldn't open file 'big.qb'!\n", 2),
]


def file_size_limit():
    # The signal stays at its default, as a shell leaves it (Python ignores it
    # for its own children): the tool itself must turn the limit into a failed
    # write, like a full disk, rather than die with the file half written.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def snapshot(directory):
    return {p.relative_to(directory).as_posix(): p.read_bytes()
            for p in sorted(directory.rglob("*")) if p.is_file()}


class Writers(CliCase):
    def setUp(self):
        super().setUp()
        self.mounted = None

    def tearDown(self):
        if self.mounted is not None:
            subprocess.run(["umount", self.mounted], check=False)
        super().tearDown()

    def run_in(self, directory, args, preexec_fn=None):
        proc = subprocess.run(command(*args), cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              timeout=120, preexec_fn=preexec_fn)
        return Result(proc.stdout, proc.returncode)

    def check_writer_fails(self, directory, args, last_line, status, preexec_fn=None):
        before = snapshot(directory)
        r = self.run_in(directory, args, preexec_fn)
        self.assertEqual(r.text.splitlines(True)[-1], last_line, r)
        self.assertEqual(r.status, status)
        after = snapshot(directory)
        for name, data in before.items():
            self.assertEqual(after.get(name), data, name)  # old files byte for byte
        self.assertEqual([n for n in after if ".tmp-" in n], [])

    @posix_only("file-size limits")
    def test_disk_full(self):
        for what, files, args, last_line, status in WRITERS:
            with self.subTest(what=what):
                work = self.dir / what.replace(" ", "_")
                for name, data in files.items():
                    path = work / name
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_bytes(data.encode() if isinstance(data, str) else data)
                self.check_writer_fails(work, args, last_line, status, file_size_limit)

    @posix_only("mounting a small file system")
    def test_full_file_system(self):
        fs = self.dir / "fs"
        fs.mkdir()
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "qbtool-test", fs],
                                               stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no small tmpfs can be mounted here")
        self.mounted = str(fs)
        for what, files, args, last_line, status in WRITERS:
            with self.subTest(what=what):
                for p in fs.iterdir():
                    p.unlink()
                for name, data in files.items():
                    (fs / name).write_bytes(data.encode() if isinstance(data, str) else data)
                # Fill what space is left.
                with open(fs / "filler", "wb", buffering=0) as f:
                    try:
                        while True:
                            f.write(b"\0" * 4096)
                    except OSError:
                        pass
                self.check_writer_fails(fs, args, last_line, status)

    def test_file_where_a_directory_should_be(self):
        self.write("a.prd", archive(record("first.qb", b"new"), record("d\\x.qb", b"x"), record("z.qb", b"z")))
        self.write("first.qb", b"old")
        self.write("d", b"a file, not a directory")
        r = self.run_in(self.dir, ("-p", "x", "a.prd"))
        self.assertEqual(r.text.splitlines(True)[-1], "Couldn't open file 'd\\x.qb'!\n")
        self.assertEqual(r.status, 2)
        self.assertEqual(self.read("first.qb"), b"new")  # members before the failure are out
        self.assertEqual(self.read("d"), b"a file, not a directory")
        self.assertFalse(self.exists("z.qb"))


class StandardOutput(CliCase):
    """Standard output on a full device: the lost text shows in the status."""

    @posix_only("/dev/full")
    def test_unwritable_standard_output(self):
        self.write("t.qb", names_qb(3))
        self.write("t.qb_table.qbi", b"old table")
        self.write("a.prd", archive(record("a.qb", b"x")))
        self.write("ok.qbs", ":i")
        self.write("bad.qbs", "?")
        cases = [
            (("-d", "t.qb"), 2),
            (("-p", "list", "a.prd"), 2),
            (("-p", "new", "b.prd"), 0),  # prints nothing, loses nothing
            (("-c", "ok.qbs"), 0),
            (("-c", "bad.qbs"), 1),     # a failure keeps its own status
            (("-x",), 1),               # usage text
        ]
        message = "Couldn't write to standard output: No space left on device\n"
        for args, status in cases:
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                proc = subprocess.run(command(*args), cwd=self.dir, stdin=subprocess.DEVNULL, stdout=full,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(proc.returncode, status)
                self.assertEqual(proc.stderr.decode(), "" if status == 0 else message)
        self.assertEqual(self.read("t.qb_table.qbi"), b"old table")


if __name__ == "__main__":
    unittest.main()
