"""The zip's README, run as a modder would: its cmd transcript (Getting started
and the round trip) under `wine cmd`, in the folder the zip unpacks to, and
what each command printed against what the README shows.

The commands of a block run as a batch file, one cmd for all, so `cd` and
`set` carry on as in one window. `notepad FILE` is done by the test with the
edits its PowerShell twin makes (`.Replace('old', 'new')`); the batch is split
there and the next one starts in the folder and with the PATH the last left."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import readme_blocks

BUILD = pathlib.Path(os.environ["QBTOOL_WINDOWS_BUILD"])
VERSION = os.environ["QBTOOL_VERSION"]
WINE = os.environ.get("QBTOOL_WINE", "/usr/lib/wine/wine64")
SECTIONS = ("Getting started", "A modder's round trip")
# What cmd itself says for these is left out of the README (and Wine's cmd
# words it differently from Windows' anyway).
SHELL_CHATTER = {"cd", "mkdir", "copy", "move", "notepad"}
MARK = "@@qbtool-readme-step@@"


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def unix_path(path):
    assert path[:2].upper() == "Z:", path
    return pathlib.Path(path[2:].replace("\\", "/"))


class Transcript(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="qbtool-readme-"))
        self.root = self.tmp / "qbtool"
        with zipfile.ZipFile(BUILD / f"qbtool-{VERSION}-win64.zip") as z:
            top = f"qbtool-{VERSION}-win64/"
            for name in z.namelist():
                if name.startswith(top) and not name.endswith("/"):
                    target = self.root / name[len(top):]
                    target.parent.mkdir(parents=True, exist_ok=True)
                    target.write_bytes(z.read(name))
            self.readme = z.read(top + "README.md").decode()

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_batch(self, steps, folder, path):
        """Runs the steps in one cmd; returns each step's (folder, output) and
        the folder and PATH it ended with."""
        lines = ["@echo off", f'cd /d "{folder}"']
        if path is not None:
            lines.append(f'set "PATH={path}"')
        for step in steps:
            lines += [f"echo {MARK}%CD%", step.command]
        lines += [f"echo {MARK}%CD%", "echo %PATH%"]
        batch = self.tmp / "steps.bat"
        batch.write_bytes(("\r\n".join(lines) + "\r\n").encode())
        env = dict(os.environ, WINEDEBUG="-all")
        proc = subprocess.run([WINE, "cmd", "/c", windows_path(batch)], stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, timeout=300)
        pieces = proc.stdout.decode("utf-8", "replace").split(MARK)
        self.assertEqual(len(pieces), len(steps) + 2, proc.stdout.decode("utf-8", "replace"))
        done = []
        for piece in pieces[1:]:
            where, _, output = piece.partition("\r\n")
            done.append((where, output))
        end_folder, tail = done.pop()
        return done, end_folder, tail.strip()

    def check_output(self, step, shown, printed):
        word = readme_blocks.first_word(step.command)
        if word in SHELL_CHATTER:
            self.assertEqual(shown, [], f"{step.command}: the README shows what cmd itself says")
            return
        if word == "qbtool" and "|" not in step.command and ">" not in step.command:
            self.assertNotIn("\r", printed, f"{step.command}: qbtool prints no CR")
        lines = printed.replace("\r\n", "\n").split("\n")
        if lines[-1] == "":
            lines.pop()
        if word == "dir":
            # The order is the file system's.
            self.assertEqual(sorted(shown), sorted(lines), step.command)
        elif readme_blocks.ELLIPSIS in shown:
            cut = shown.index(readme_blocks.ELLIPSIS)
            self.assertEqual(shown[cut + 1:], [], step.command)
            self.assertEqual(shown[:cut], lines[:cut], step.command)
            self.assertGreater(len(lines), cut, step.command)
        else:
            self.assertEqual(shown, lines, step.command)

    def test_cmd_transcript(self):
        found = readme_blocks.blocks(self.readme)
        pairs = [(b, found[i + 1]) for i, b in enumerate(found) if b.shell == "cmd" and b.section in SECTIONS]
        self.assertGreater(len(pairs), 5)
        # The README's prompts start in the unpacked folder.
        home = pairs[0][0].steps[0].folder
        folder, path = windows_path(self.root), None
        for block, twin in pairs:
            steps = list(block.steps)
            while steps:
                cut = next((i for i, s in enumerate(steps) if readme_blocks.first_word(s.command) == "notepad"),
                           len(steps))
                done, folder, path = self.run_batch(steps[:cut], folder, path)
                for step, (where, printed) in zip(steps[:cut], done):
                    with self.subTest(line=block.line, command=step.command):
                        # The prompt names the folder the command ran in.
                        here = unix_path(where).relative_to(self.root)
                        self.assertEqual(step.folder, "\\".join([home, *here.parts]))
                        self.check_output(step, step.output, printed)
                if cut < len(steps):
                    self.edit_as_notepad(steps[cut], twin, unix_path(folder))
                    cut += 1
                steps = steps[cut:]

    def edit_as_notepad(self, step, twin, folder):
        """The edit the README asks for in Notepad, taken from the PowerShell twin."""
        edits = re.findall(r"\.Replace\('([^']*)', '([^']*)'\)", " ".join(s.command for s in twin.steps))
        self.assertTrue(edits, f"{step.command}: the PowerShell twin makes no edit")
        target = folder / step.command.split(maxsplit=1)[1].replace("\\", "/")
        text = target.read_bytes()
        for old, new in edits:
            self.assertIn(old.encode(), text)
            text = text.replace(old.encode(), new.encode())
        target.write_bytes(text)


if __name__ == "__main__":
    unittest.main()
