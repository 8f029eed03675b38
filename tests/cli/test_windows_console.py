"""The Windows build where a user meets it: the command line as cmd passes it,
"/?", and names on a console."""

import os
import pty
import re
import select
import subprocess
import time

from clitest import QBTOOL, WINDOWS, WINE, CliCase, windows_only
from test_archive import archive, record

# A Latin-1 name (as older archives hold them) and a UTF-8 one.
NAMES = [b"\xd1ame.qb", "\u00dcber.qb".encode()]


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


@windows_only("cmd, the console and /? are Windows's")
class WindowsConsole(CliCase):
    def run_batch(self, line):
        """Runs one line through cmd as a user types it (a batch file: Wine's
        own launcher would quote the line again)."""
        self.write("run.bat", f"@{line}\r\n")
        proc = subprocess.run([WINE, "cmd", "/c", "run.bat"], cwd=self.dir, stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=120)
        return proc.stdout.decode("latin-1"), proc.returncode

    def test_a_quoted_folder_ending_in_a_backslash(self):
        exe = f'"{windows_path(QBTOOL)}"'
        cases = [
            ('-k "my folder\\" -thug1', ["my folder\\", "-thug1"]),
            ('-k "my folder\\"', ["my folder\\"]),
            # The escaped form programs write, and a quote inside a name, as before.
            ('-k "my folder\\\\" x', ["my folder\\", "x"]),
            ('-k "a\\"b" c', None),
        ]
        for args, names in cases:
            with self.subTest(args=args):
                text, status = self.run_batch(f"{exe} {args}")
                if names is None:
                    self.assertEqual(text, "#/ Name 'a\"b' cannot stand in an #addx line: it holds a double quote\n"
                                     + self.run_tool("-k", "c").text)
                    continue
                self.assertEqual((text, status), (self.run_tool("-k", *names).text, 0))

    def test_question_mark_switch_gives_the_help(self):
        help_text = self.run_tool("--help")
        for args in (("/?",), ("/?", "-c")):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual((r.stdout, r.status), (help_text.stdout, 0))

    def run_on_console(self, *args):
        """Runs qbtool with its output on a terminal, which Wine makes a console;
        returns the text the terminal got, without its control sequences."""
        master, slave = pty.openpty()
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        proc = subprocess.Popen([WINE, QBTOOL, *args], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        out = b""
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        data = os.read(master, 4096)
                    except OSError:
                        break
                    if not data:
                        break
                    out += data
                elif proc.poll() is not None:
                    break
            proc.wait(timeout=60)
        finally:
            os.close(master)
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\r", b"", out).decode("utf-8", "replace"), proc.returncode

    def test_names_show_on_a_console_and_pipes_get_the_bytes(self):
        self.write("a.prd", archive(*[record(n, b"x") for n in NAMES]))
        text, status = self.run_on_console("-p", "list", "a.prd")
        self.assertEqual(status, 0, text)
        self.assertIn("\u00d1ame.qb 0x", text)
        self.assertIn("\u00dcber.qb 0x", text)
        text, status = self.run_on_console("-k", "\u00d1ame")
        self.assertIn('"\u00d1ame"', text)
        r = self.run_tool("-p", "list", "a.prd")
        self.assertEqual([line.split(b" ")[0] for line in r.stdout.splitlines()], NAMES)


class CommandLineElsewhere(CliCase):
    def test_question_mark_is_a_name_on_posix(self):
        if WINDOWS:
            self.skipTest("POSIX only: '/?' is the help switch on Windows")
        r = self.run_tool("/?")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.text.startswith("Usage: "), r)
