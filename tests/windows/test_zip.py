"""The Windows zip is a product of its own: what a modder unpacks and reads."""

import os
import pathlib
import posixpath
import re
import unittest
import zipfile

import readme_blocks

BUILD = pathlib.Path(os.environ["QBTOOL_WINDOWS_BUILD"])
VERSION = os.environ["QBTOOL_VERSION"]
SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent


class Zip(unittest.TestCase):
    def setUp(self):
        self.zip = zipfile.ZipFile(BUILD / f"qbtool-{VERSION}-win64.zip")
        top = f"qbtool-{VERSION}-win64/"
        self.files = {n[len(top):]: n for n in self.zip.namelist() if n.startswith(top) and not n.endswith("/")}

    def read(self, name):
        return self.zip.read(self.files[name])

    def test_contents(self):
        for name in ["qbtool.exe", "README.md", "qbtool.txt", "examples/example.qbs",
                     "examples/example.qbs_table.qbi", "examples/test.qb", "examples/test.qb_table.qbi"]:
            self.assertIn(name, self.files)
        self.assertEqual(self.read("examples/test.qb"), (SOURCE / "examples" / "test.qb").read_bytes())
        self.assertFalse([n for n in self.files if n.endswith((".py", ".sh"))])

    def test_manual_is_plain_ascii(self):
        text = self.read("qbtool.txt")
        self.assertGreater(len(text), 10000)
        self.assertTrue(all(b < 0x80 for b in text))
        self.assertNotIn(b"\x08", text)  # no overstrike left from the terminal form
        self.assertIn(b"qbtool -p put", text)

    def test_manual_opens_with_windows(self):
        text = self.read("qbtool.txt").decode()
        sections = re.findall(r"(?m)^([A-Z][A-Z ]+)$", text)
        self.assertEqual(sections[:3], ["NAME", "WINDOWS", "SYNOPSIS"])
        windows = text[text.index("\nWINDOWS\n"):text.index("\nSYNOPSIS\n")]
        for phrase in ("qbtool -o scripts\\level.qbs -d", "notepad", "%ERRORLEVEL%", "editors\\qbs-script.vsix"):
            self.assertIn(phrase, windows)

    def test_editor_files(self):
        for name in ["editors/vim/syntax/qbs.vim", "editors/vim/ftdetect/qbs.vim", "editors/neovim/qbtool.lua",
                     "editors/textmate/QBScript.tmLanguage", "editors/vscode/tasks.json"]:
            self.assertEqual(self.read(name), (SOURCE / name).read_bytes(), name)
        self.assertEqual(self.read("editors/textmate/qbs.tmLanguage.json"),
                         (SOURCE / "editors/vscode/syntaxes/qbs.tmLanguage.json").read_bytes())
        self.assertIn("editors/qbs-script.vsix", self.files)


class Readme(unittest.TestCase):
    """The zip's own README: for Windows, every shell step in cmd and in
    PowerShell, nothing a POSIX shell alone knows, links that stay in the zip.
    (tests/windows/test_readme.py runs its cmd transcript under Wine.)"""

    POSIX_ONLY = {"ls", "head", "tail", "sed", "awk", "cat", "cp", "mv", "rm", "grep", "touch", "less", "chmod"}

    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(BUILD / f"qbtool-{VERSION}-win64.zip") as z:
            top = f"qbtool-{VERSION}-win64/"
            names = [n[len(top):] for n in z.namelist() if n.startswith(top)]
            cls.readme = z.read(top + "README.md").decode()
        cls.paths = {n.rstrip("/") for n in names} | {posixpath.dirname(n.rstrip("/")) for n in names}
        cls.blocks = readme_blocks.blocks(cls.readme)

    def test_is_the_windows_guide(self):
        self.assertEqual(self.readme, (SOURCE / "packaging/windows/README.md").read_text())
        # Nothing about building it.
        building = r"\bmake (?:windows|install|package|test|demo|web)\b|cmake|g\+\+|clone"
        self.assertEqual(re.findall(building, self.readme), [])

    def test_every_cmd_block_has_a_powershell_twin(self):
        self.assertGreater(len(self.blocks), 10)
        for i, block in enumerate(self.blocks):
            where = f"README line {block.line}"
            self.assertEqual(block.stray, [], where)
            self.assertTrue(block.steps, where)
            if block.shell == "powershell":
                self.assertTrue(i > 0 and self.blocks[i - 1].shell == "cmd", f"{where}: no cmd block before it")
                continue
            self.assertTrue(i + 1 < len(self.blocks) and self.blocks[i + 1].shell == "powershell",
                            f"{where}: no PowerShell twin")
            twin = self.blocks[i + 1]
            # The same steps in the same folders, and the same qbtool commands.
            self.assertEqual([s.folder for s in block.steps], [s.folder for s in twin.steps], where)
            self.assertEqual([readme_blocks.qbtool_part(s.command) for s in block.steps],
                             [readme_blocks.qbtool_part(s.command) for s in twin.steps], where)

    def test_commands_work_in_their_shell(self):
        for block in self.blocks:
            for step in block.steps:
                where = f"README line {block.line}: {step.command}"
                words = {readme_blocks.first_word(part) for part in step.command.split("|")}
                self.assertFalse(words & self.POSIX_ONLY, where)
                # Paths with backslashes; a slash only starts a switch (dir /b).
                self.assertNotRegex(step.command, r"[^\s]/", where)
                qbtool = readme_blocks.qbtool_part(step.command)
                if qbtool is None:
                    continue
                # cmd keeps single quotes as part of a name.
                self.assertNotIn("'", qbtool, where)
                if block.shell == "powershell":
                    # PowerShell 5.1's > re-encodes what it catches as UTF-16.
                    self.assertNotRegex(step.command, r"(?<![-=])>", where)
                else:
                    # cmd reads a percent sign only around a variable's name.
                    self.assertNotIn("%", re.sub(r"%[A-Za-z_]+%", "", step.command), where)

    def test_links_stay_in_the_zip(self):
        anchors = {re.sub(r"[^a-z0-9 -]", "", h.lower()).replace(" ", "-")
                   for h in re.findall(r"(?m)^#+ (.+)$", self.readme)}
        links = re.findall(r"\]\(([^)]+)\)", self.readme)
        self.assertTrue(links)
        for link in links:
            if link.startswith("#"):
                self.assertIn(link[1:], anchors, link)
            else:
                self.assertNotRegex(link, r"^[a-z]+:", link)
                self.assertIn(posixpath.normpath(link), self.paths, link)


if __name__ == "__main__":
    unittest.main()
