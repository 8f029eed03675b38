"""Archive edits against each other and through links: the edit lock beside
the archive, the backup made once, and writes that follow a symbolic link."""

import os
import subprocess
import sys
import time

from clitest import WINDOWS, WINE, CliCase, command, posix_only
from test_archive import EMPTY, archive, record

BUSY = "Archive 'a.prd' is being changed by another run; try again\n"


class HeldLock:
    """Another process holding the edit lock of `name` in `directory` until
    release(): on POSIX a lock on the file, on Windows the file held open (no
    run can open it without sharing then)."""

    HOLD_POSIX = ("import fcntl, sys\n"
                  "f = open(sys.argv[1], 'a')\n"
                  "fcntl.flock(f, fcntl.LOCK_EX)\n"
                  "print('held', flush=True)\n"
                  "sys.stdin.read()\n")

    def __init__(self, directory, name):
        lock = directory / (name + ".lock")
        if WINDOWS:
            argv = [WINE, "cmd", "/c", f"set /p x= > {name}.lock"]
        else:
            argv = [sys.executable, "-c", self.HOLD_POSIX, str(lock)]
        self.proc = subprocess.Popen(argv, cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if WINDOWS:
            deadline = time.monotonic() + 60
            while not lock.exists() and time.monotonic() < deadline:
                time.sleep(0.05)
        else:
            self.proc.stdout.readline()
        assert lock.exists()

    def release(self):
        self.proc.communicate(b"\r\n", timeout=60)


def start(test, *args):
    return subprocess.Popen(command(*args), cwd=test.dir, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)


def finish(proc):
    out, _ = proc.communicate(timeout=120)
    return out.decode("latin-1"), proc.returncode


class EditLock(CliCase):
    def members(self, name="a.prd"):
        r = self.run_tool("-p", "list", name)
        self.assertEqual(r.status, 0, r)
        return sorted(line.split(" ")[0] for line in r.text.splitlines())

    def test_writers_started_together_lose_no_edit(self):
        self.write("a.prd", archive(record("old.qb", b"old")))
        names = [f"m{k}.qb" for k in range(4)]
        # Members that take a while to compress: the runs overlap between
        # reading the archive and writing it.
        for k, name in enumerate(names):
            self.write(name, bytes((i * 7919 + k) % 251 for i in range(1 << 19)))
        runs = [start(self, "-p", "put", "a.prd", name) for name in names]
        outputs = [finish(run) for run in runs]
        for text, status in outputs:
            self.assertEqual(status, 0, text)
        self.assertEqual(self.members(), sorted(names + ["old.qb"]))
        # The first edit alone keeps the archive as it was.
        self.assertEqual(sum(text.count("Kept the archive as it was in 'a.prd.bak'\n") for text, _ in outputs), 1)
        self.assertEqual(self.read("a.prd.bak"), archive(record("old.qb", b"old")))
        self.assertFalse(self.exists("a.prd.lock"))

    def test_every_writer_waits_then_gives_up(self):
        original = archive(record("old.qb", b"old"))
        self.write("a.prd", original)
        self.write("m.qb", b"member")
        (self.dir / "tree").mkdir()
        self.write("tree/t.qb", b"t")
        held = HeldLock(self.dir, "a.prd")
        try:
            writers = [("new",), ("add", "m.qb", "0"), ("addx", "m.qb", "0"), ("put", "m.qb"), ("putx", "m.qb", "n.qb"),
                       ("rm", "old.qb"), ("pack", "tree")]
            runs = [start(self, "-p", w[0], "a.prd", *w[1:]) for w in writers]
            for writer, run in zip(writers, runs):
                with self.subTest(writer=writer[0]):
                    # Nothing read, nothing printed before the refusal.
                    self.assertEqual(finish(run), (BUSY, 2))
        finally:
            held.release()
        self.assertEqual(self.read("a.prd"), original)
        self.assertFalse(self.exists("a.prd.bak"))

    def test_a_writer_waits_for_the_run_before(self):
        self.write("a.prd", EMPTY)
        self.write("m.qb", b"member")
        held = HeldLock(self.dir, "a.prd")
        try:
            run = start(self, "-p", "put", "a.prd", "m.qb")
            time.sleep(1.5)
            self.assertIsNone(run.poll())
        finally:
            held.release()
        text, status = finish(run)
        self.assertEqual(status, 0, text)
        self.assertEqual(self.members(), ["m.qb"])
        self.assertFalse(self.exists("a.prd.lock"))

    def test_readers_take_no_lock(self):
        self.write("a.prd", archive(record("m.qb", b"x")))
        held = HeldLock(self.dir, "a.prd")
        try:
            self.assertEqual(self.members(), ["m.qb"])
            r = self.run_tool("-p", "x", "a.prd")
            self.assertEqual(r.status, 0, r)
        finally:
            held.release()

    def test_an_archive_packed_into_its_folder_leaves_its_lock_out(self):
        self.write("mod/a.qb", b"a")
        r = self.run_tool("-p", "pack", "mod/mod.prd", "mod")
        self.assertEqual(r.status, 0, r)
        r = self.run_tool("-p", "pack", "mod/mod.prd", "mod")
        self.assertEqual(r.text, "Adding 'a.qb'\nSize: 1 - Compressed: 2 - Rate: -100.000000%\n"
                         "Skipping 'mod.prd': the archive itself\nDone...\n")
        self.assertEqual(sorted(self.files()), ["mod/a.qb", "mod/mod.prd"])


@posix_only("symbolic links")
class Links(CliCase):
    def link(self, name, target):
        os.symlink(target, self.dir / name)

    def test_edits_go_to_the_archive_a_link_points_to(self):
        self.write("real/a.prd", EMPTY)
        self.link("a.prd", "real/a.prd")
        self.write("m.qb", b"member")
        self.write("tree/t.qb", b"t")
        # (arguments, the members after)
        steps = [(("put", "a.prd", "m.qb"), ["m.qb"]), (("putx", "a.prd", "m.qb", "n.qb"), ["m.qb", "n.qb"]),
                 (("add", "a.prd", "m.qb", "0"), ["m.qb", "m.qb", "n.qb"]), (("rm", "a.prd", "m.qb"), ["n.qb"]),
                 (("pack", "a.prd", "tree"), ["t.qb"]), (("new", "a.prd"), [])]
        for args, members in steps:
            with self.subTest(args=args):
                r = self.run_tool("-p", *args)
                self.assertEqual(r.status, 0, r)
                self.assertTrue((self.dir / "a.prd").is_symlink())
                listed = self.run_tool("-p", "list", "real/a.prd").text.splitlines()
                self.assertEqual(sorted(line.split(" ")[0] for line in listed), members)
        # The backup and the lock stand beside the archive itself.
        self.assertEqual(self.read("real/a.prd.bak"), EMPTY)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.prd", "m.qb", "real", "tree"])
        self.assertEqual(sorted(os.listdir(self.dir / "real")), ["a.prd", "a.prd.bak"])

    def test_a_lock_is_the_archives_whatever_name_reaches_it(self):
        self.write("a.prd", EMPTY)
        self.link("b.prd", "a.prd")
        self.write("m.qb", b"member")
        held = HeldLock(self.dir, "a.prd")
        try:
            r = self.run_tool("-p", "put", "b.prd", "m.qb")
            self.assertEqual((r.text, r.status), ("Archive 'b.prd' is being changed by another run; try again\n", 2))
        finally:
            held.release()

    def test_a_link_to_no_file_yet_makes_it(self):
        self.link("a.prd", "made.prd")
        r = self.run_tool("-p", "new", "a.prd")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read("made.prd"), EMPTY)
        self.assertTrue((self.dir / "a.prd").is_symlink())

    def test_outputs_of_c_and_d_follow_a_link(self):
        self.write("s.qbs", '#addx 0x11111111 "x"\n:i $x$\n')
        self.write("out/old.qb", b"old")
        self.link("s.qbs.qb", "out/old.qb")
        r = self.run_tool("-c", "s.qbs")
        self.assertEqual(r.status, 0, r)
        self.assertTrue((self.dir / "s.qbs.qb").is_symlink())
        compiled = self.read("out/old.qb")
        self.assertEqual(compiled[:2], b"\x01\x16")
        self.write("out/text.qbs", b"old")
        self.link("back.qbs", "out/text.qbs")
        r = self.run_tool("-o", "back.qbs", "-d", "s.qbs.qb")
        self.assertEqual(r.status, 0, r)
        self.assertTrue((self.dir / "back.qbs").is_symlink())
        self.assertIn(b":i $x$", self.read("out/text.qbs"))

    def test_extraction_replaces_a_link_rather_than_writing_through_it(self):
        self.write("outside.qb", b"keep")
        self.write("a.prd", archive(record("m.qb", b"member")))
        self.link("m.qb", "outside.qb")
        r = self.run_tool("-p", "x", "a.prd")
        self.assertEqual(r.status, 0, r)
        self.assertFalse((self.dir / "m.qb").is_symlink())
        self.assertEqual(self.read("m.qb"), b"member")
        self.assertEqual(self.read("outside.qb"), b"keep")

    def test_the_backup_is_made_once(self):
        # A backup name already taken, even by a link to nothing, is left alone.
        self.write("a.prd", EMPTY)
        self.write("m.qb", b"member")
        self.link("a.prd.bak", "nowhere")
        r = self.run_tool("-p", "put", "a.prd", "m.qb")
        self.assertEqual((r.status, "Kept" in r.text), (0, False))
        self.assertFalse(self.exists("nowhere"))
        self.assertTrue((self.dir / "a.prd.bak").is_symlink())
