"""Builds the Debian package from the release build with CPack, checks what it
holds, and runs the binary it installs."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
BUILD = pathlib.Path(os.environ.get("QBTOOL_BUILD_DIR", ROOT / "build" / "release"))
CPACK = os.environ.get("CPACK", "cpack")
VERSION = os.environ.get("QBTOOL_VERSION", "")

# installed path -> file in the source tree it must equal (None: the binary)
EXPECTED = {
    "usr/bin/qbtool": None,
    "usr/share/man/man1/qbtool.1": "man/qbtool.1",
    "usr/share/doc/qbtool/README.md": "README.md",
    "usr/share/vim/vimfiles/syntax/qbs.vim": "editors/vim/syntax/qbs.vim",
    "usr/share/vim/vimfiles/ftdetect/qbs.vim": "editors/vim/ftdetect/qbs.vim",
    "usr/share/qbtool/editors/vscode/package.json": "editors/vscode/package.json",
    "usr/share/qbtool/editors/vscode/language-configuration.json": "editors/vscode/language-configuration.json",
    "usr/share/qbtool/editors/vscode/extension.js": "editors/vscode/extension.js",
    "usr/share/qbtool/editors/vscode/tasks.json": "editors/vscode/tasks.json",
    "usr/share/qbtool/editors/vscode/syntaxes/qbs.tmLanguage.json": "editors/vscode/syntaxes/qbs.tmLanguage.json",
    "usr/share/qbtool/editors/textmate/QBScript.tmLanguage": "editors/textmate/QBScript.tmLanguage",
    "usr/share/qbtool/editors/neovim/qbtool.lua": "editors/neovim/qbtool.lua",
}


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="qbtool-deb-"))
        proc = subprocess.run([CPACK, "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(cls.tmp)],
                              capture_output=True, text=True, timeout=300)
        if proc.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError("cpack failed:\n" + proc.stdout + proc.stderr)
        debs = list(cls.tmp.glob("*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def dpkg_deb(self, *args):
        return subprocess.run(["dpkg-deb", *args], capture_output=True, text=True, check=True).stdout

    def test_control_fields(self):
        fields = self.dpkg_deb("-f", str(self.deb), "Package", "Version", "Architecture", "Depends")
        self.assertIn("Package: qbtool\n", fields)
        if VERSION:
            self.assertIn(f"Version: {VERSION}\n", fields)
        self.assertRegex(fields, r"Depends: .*libc6")

    def test_file_list(self):
        listing = self.dpkg_deb("-c", str(self.deb)).splitlines()
        files = {}
        for line in listing:
            mode, path = line.split()[0], line.split()[-1]
            if mode.startswith("-"):
                files[path.removeprefix("./")] = mode
        self.assertEqual(set(files), set(EXPECTED))
        self.assertEqual(files["usr/bin/qbtool"], "-rwxr-xr-x")

    def test_installed_files_and_binary(self):
        root = self.tmp / "root"
        self.dpkg_deb("-x", str(self.deb), str(root))
        for installed, source in EXPECTED.items():
            if source is not None:
                with self.subTest(installed):
                    self.assertEqual((root / installed).read_bytes(), (ROOT / source).read_bytes())
        binary = root / "usr" / "bin" / "qbtool"
        proc = subprocess.run([str(binary)], capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout.decode(), f"Usage: {binary} -[c,d,t] filename\nc = compile\n"
                         "d = decompile\nt = create table file\n"
                         "Run 'qbtool --help' for every command and option.\n")


if __name__ == "__main__":
    unittest.main()
