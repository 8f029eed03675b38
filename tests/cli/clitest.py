"""Helpers for end-to-end cases: run the built qbtool in a scratch directory and
look at its standard output, exit status and the files it wrote."""

import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
QBTOOL = os.environ.get("QBTOOL") or str(HERE.parent.parent / "build" / "release" / "qbtool")


def posix_only(reason):
    """Marks a case that needs what only a POSIX system offers (symbolic links, named
    pipes, permissions); a run against a Windows build skips the cases so marked."""
    def mark(test):
        test.posix_only = reason
        return test
    return mark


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
        """Runs qbtool with `args`; `argv0` replaces the program name it sees."""
        argv = [argv0 if argv0 is not None else QBTOOL, *args]
        proc = subprocess.run(argv, cwd=self.dir, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              timeout=timeout, executable=QBTOOL)
        return Result(proc.stdout, proc.returncode)
