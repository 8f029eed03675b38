"""Helpers for end-to-end cases: run the built qbtool in a scratch directory and
look at its standard output, exit status and the files it wrote."""

import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
QBTOOL = os.environ.get("QBTOOL") or str(HERE.parent.parent / "build" / "release" / "qbtool")
# A Windows build runs under Wine: QBTOOL_WINE is Wine's loader.
WINDOWS = QBTOOL.lower().endswith(".exe")
WINE = os.environ.get("QBTOOL_WINE", "wine")



def command(*args):
    """The command line that runs qbtool with `args`."""
    return [WINE, QBTOOL, *args] if WINDOWS else [QBTOOL, *args]


def run_under_wine(argv, cwd, timeout):
    """Runs a command of the Windows build under Wine. Once in a few thousand
    runs on a loaded machine Wine ends a run with status 1 before it has
    written a byte of its output (seen in CI, never reproduced alone): a failed
    run with no output at all is run once more, and the retry is said on
    standard error. A run that really fails without a word fails the same way
    again, so no case loses what it checks."""
    # Standard error stays the test's own: Wine's services may hold a pipe
    # given to them open for seconds after the run.
    def once():
        return subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)
    proc = once()
    if proc.returncode != 0 and not proc.stdout:
        print(f"(run again: Wine ended it with status {proc.returncode} and no output)", file=sys.stderr, flush=True)
        proc = once()
    return proc


def posix_only(reason):
    """Marks a case that needs what only a POSIX system offers (symbolic links, named
    pipes, permissions, signals); a run against a Windows build skips it."""
    return unittest.skipIf(WINDOWS, "POSIX only: " + reason)


def windows_only(reason):
    """Marks a case of what only Windows does; a run against a POSIX build skips it."""
    return unittest.skipUnless(WINDOWS, "Windows only: " + reason)


class Result:
    def __init__(self, stdout, status):
        self.stdout = stdout
        self.status = status

    @property
    def text(self):
        return self.stdout.decode("latin-1")

    def __repr__(self):
        return f"Result(status={self.status}, stdout={self.stdout!r})"


class CliCase(unittest.TestCase):
    """Each test gets a fresh working directory in self.dir."""

    def setUp(self):
        self._tmp = tempfile.mkdtemp(prefix="qbtool-cli-")
        self.dir = pathlib.Path(self._tmp)

    def tearDown(self):
        for root, dirs, _files in os.walk(self._tmp):
            for d in dirs:
                os.chmod(os.path.join(root, d), stat.S_IRWXU)
        os.chmod(self._tmp, stat.S_IRWXU)
        shutil.rmtree(self._tmp, ignore_errors=True)

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data.encode("latin-1") if isinstance(data, str) else bytes(data))
        return path

    def read(self, name):
        return (self.dir / name).read_bytes()

    def exists(self, name):
        return (self.dir / name).exists()

    def files(self):
        """Every regular file below the scratch directory, by relative path."""
        out = {}
        for p in sorted(self.dir.rglob("*")):
            if p.is_file():
                out[p.relative_to(self.dir).as_posix()] = p.read_bytes()
        return out

    def run_tool(self, *args, argv0=None, timeout=120):
        """Runs qbtool with `args`; `argv0` replaces the program name it sees
        (not under Wine, which passes the program's own path)."""
        if WINDOWS:
            proc = run_under_wine(command(*args), self.dir, timeout)
        else:
            argv = [argv0 if argv0 is not None else QBTOOL, *args]
            proc = subprocess.run(argv, cwd=self.dir, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  timeout=timeout, executable=QBTOOL)
        return Result(proc.stdout, proc.returncode)
