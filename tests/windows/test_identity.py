"""The Linux and the Windows build side by side: the bundled examples and the
fuzz seed corpora go through both, and each run must give the same status,
the same standard output and the same files, byte for byte."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ.get("QBTOOL_SOURCE_DIR") or pathlib.Path(__file__).resolve().parents[2])
LINUX = os.environ.get("QBTOOL") or str(SOURCE / "build" / "release" / "qbtool")
WINDOWS = os.environ.get("QBTOOL_WINDOWS_EXE") or str(SOURCE / "build" / "windows" / "qbtool.exe")
WINE = os.environ.get("QBTOOL_WINE", "wine")
CORPUS = SOURCE / "tests" / "fuzz" / "corpus"
EXAMPLES = SOURCE / "examples"

# For each seed corpus: the command lines to run on a seed, which is copied
# into the scratch folder as `in` + the corpus's extension.
CORPORA = {
    "decompile": (".qb", [("-d", "{}"), ("-d", "{}", "-debug"), ("-d", "{}", "-thug1"), ("-t", "{}")]),
    "qb_roundtrip": (".qb", [("-d", "{}"), ("-d", "{}", "-debug")]),
    "table": (".qb", [("-t", "{}"), ("-d", "{}")]),
    "compile": (".qbs", [("-c", "{}"), ("-c", "{}", "-thug1")]),
    "archive": (".prd", [("-p", "list", "{}"), ("-p", "x", "{}"), ("-p", "addx", "{}", "m.qb", "0")]),
    "extract": (".prd", [("-p", "x", "{}"), ("-p", "list", "{}")]),
    "decompress": ("", [("-p", "jdc", "{}")]),
    "codec_roundtrip": ("", [("-p", "add", "a.prd", "{}", "0")]),
    "compress_match": ("", [("-p", "add", "a.prd", "{}", "0")]),
}

# Files every scratch folder starts with beside the input.
BASE_FILES = {"m.qb": b"\x01\x24\x00", "a.prd": b"\x0c\x00\x00\x00\x03\x00\xcd\xab\x00\x00\x00\x00"}


DEVICES = {"CON", "PRN", "AUX", "NUL"} | {f"{d}{n}" for d in ("COM", "LPT") for n in range(1, 10)}


def windows_skips(piece):
    """Whether Windows would read this piece of a member name as something other
    than a plain name (x skips such members there, and only there)."""
    if any(b < 0x20 or b == 0x7F or chr(b) in '<>:"|?*' for b in piece):
        return True
    if piece not in (b".", b"..") and piece.endswith((b".", b" ")):
        return True
    if piece.split(b".")[0].rstrip(b" ").upper().decode("latin-1") in DEVICES:
        return True
    try:
        piece.decode("utf-8")
    except UnicodeDecodeError:
        return True
    return False


def names_windows_skips(archive):
    """Whether an archive holds a member whose name only Windows skips."""
    if len(archive) < 12:
        return False
    count = int.from_bytes(archive[8:12], "little")
    pos = 12
    for _ in range(min(count, 10000)):
        if pos + 16 > len(archive):
            return False
        fsize, csize, length = (int.from_bytes(archive[pos + k:pos + k + 4], "little") for k in (0, 4, 8))
        name = archive[pos + 16:pos + 16 + length].split(b"\0")[0]
        if any(windows_skips(p) for p in name.replace(b"/", b"\\").split(b"\\") if p):
            return True
        pos += 16 + length + ((csize or fsize) + 3) // 4 * 4
    return False


def snapshot(directory):
    return {p.relative_to(directory).as_posix(): p.read_bytes()
            for p in sorted(directory.rglob("*")) if p.is_file()}


def run(argv, directory):
    proc = subprocess.run(argv, cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=120)
    return proc.returncode, proc.stdout, snapshot(directory)


class SameBytes(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="qbtool-identity-"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def compare(self, files, args):
        results = []
        for build, argv in (("linux", [LINUX, *args]), ("windows", [WINE, WINDOWS, *args])):
            work = self.tmp / build
            shutil.rmtree(work, ignore_errors=True)
            work.mkdir()
            for name, data in files.items():
                (work / name).parent.mkdir(parents=True, exist_ok=True)
                (work / name).write_bytes(data)
            results.append(run(argv, work))
        (linux_status, linux_out, linux_files), (win_status, win_out, win_files) = results
        # Each build joins the paths it prints with its own separator.
        self.assertEqual(win_out.replace(b"\\", b"/"), linux_out.replace(b"\\", b"/"))
        self.assertEqual(win_status, linux_status)
        self.assertEqual(sorted(win_files), sorted(linux_files))
        for name in linux_files:
            self.assertEqual(win_files[name], linux_files[name], name)

    def test_seed_corpora(self):
        ran = 0
        for corpus, (extension, commands) in CORPORA.items():
            for seed in sorted((CORPUS / corpus).iterdir()):
                name = "in" + extension
                files = dict(BASE_FILES, **{name: seed.read_bytes()})
                for command in commands:
                    args = [a.format(name) for a in command]
                    # Members whose names Windows reads otherwise are skipped
                    # there on purpose (and written on Linux): no one outcome.
                    if command[:2] == ("-p", "x") and names_windows_skips(files[name]):
                        continue
                    with self.subTest(corpus=corpus, seed=seed.name, args=args):
                        self.compare(files, args)
                        ran += 1
        self.assertGreater(ran, 50)

    def test_examples(self):
        example = {p.name: p.read_bytes() for p in EXAMPLES.iterdir() if p.suffix in (".qb", ".qbs", ".qbi")}
        steps = [("--help",), ("-d", "test.qb"), ("-d", "test.qb", "-debug"), ("-c", "example.qbs"), ("-t", "test.qb"),
                 ("-p", "new", "demo.prd"), ("-p", "add", "a.prd", "test.qb", "0"),
                 ("-p", "addx", "a.prd", "example.qbs", "0")]
        for args in steps:
            with self.subTest(args=args):
                self.compare(example, list(args))

    def test_drops_and_folders(self):
        # A file or folder alone, and -c/-d of a folder: the same lines and files.
        qb = (EXAMPLES / "test.qb").read_bytes()
        archive = bytes.fromhex("0C000000 0300CDAB 00000000")
        cases = [
            ({"mods/x.qb": qb}, ["mods/x.qb"]),
            ({"mods/x.qb": qb, "mods/x.qbs": b"taken"}, ["mods/x.qb"]),
            ({"mods/s.qbs": b":i :end"}, ["mods/s.qbs"]),
            ({"g.pre": archive}, ["g.pre"]),
            ({"mod/a.qb": qb}, ["mod"]),
            ({"mod/a.qb": qb, "mod/sub/b.qb": qb, "mod/bad.qb": b"\x01\x2a"}, ["-d", "mod"]),
            ({"mod/a.qbs": b":i :end", "mod/sub/bad.qbs": b":i ?"}, ["-c", "mod"]),
            ({"mods/a.qbs": b'%include "t.qbi"\n:i $a$', "mods/t.qbi": b'#addx 0x1 "a"', "mods/b.qb": b":i"},
             ["mods/a.qbs", "mods/t.qbi", "mods/b.qb"]),
            ({"mods/c.qbs": b'%include "gone/t.qbi"'}, ["mods/c.qbs"]),
            ({"a.prd": archive, "m.qb": b"m"}, ["-p", "put", "a.prd", "m.qb", "..\\m.qb"]),
            ({}, ["-p", "lst", "a.prd"]),
        ]
        for files, args in cases:
            with self.subTest(args=args, files=sorted(files)):
                self.compare(files, args)

    def test_text_as_windows_saves_it(self):
        # Leading blank lines, UTF-16 read or refused (script and include),
        # control characters in messages, and -d's text written by -o.
        table = '\r\n#addx 0x11111111 "Test"\r\n#addx 0x22222222 "x"\r\n'
        script = '\r\n\r\n%include "t.qbi"\r\n:i function $Test$\r\n\t:i $x$\r\n:i endfunction\r\n:i :end\r\n'
        le = b"\xff\xfe" + script.encode("utf-16-le")
        be = b"\xfe\xff" + table.encode("utf-16-be")
        cases = [
            ({"t.qbs": script.encode(), "t.qbi": table.encode()}, ("-c", "t.qbs")),
            ({"t.qbs": le, "t.qbi": be}, ("-c", "t.qbs")),
            ({"t.qbs": le.replace(b"x\0", b"\xe9\0"), "t.qbi": be}, ("-c", "t.qbs")),
            ({"t.qbs": le, "t.qbi": be[2:] + b"\0\xe9"}, ("-c", "t.qbs")),
            ({"t.qbs": script.encode("utf-16-le"), "t.qbi": be}, ("-c", "t.qbs")),
            ({"t.qbs": b":i\r\n:\x01"}, ("-c", "t.qbs")),
        ]
        example = {"test.qb": (EXAMPLES / "test.qb").read_bytes(), "out.qbs": b"old"}
        for args in [("-o", "out.qbs", "-d", "test.qb"), ("-o", "out.qbs", "-d", "test.qb", "-debug"),
                     ("-o", "out.qbs", "-d", "test.qb", "-thug1"), ("-o", "out.qbs", "-d", "missing.qb")]:
            cases.append((example, args))
        cases.append((dict(example, **{"bad.qb": b"\x01\x2a"}), ("-o", "out.qbs", "-d", "bad.qb")))
        for files, args in cases:
            with self.subTest(args=args, files=sorted(files)):
                self.compare(files, list(args))

    def test_name_checksums(self):
        # -k's lines and messages, names outside ASCII among them; and the
        # bracket form that -d prints for a checksum without a name.
        for args in (["-k", "enable_button_cheats", "Print", "print", "a/b", "a\\b", "a b", "\u00dcber"],
                     ["-k", "ok", 'a"b', "", "t\tab", "\x7f", "last"]):
            with self.subTest(args=args):
                self.compare({}, args)
        for text in (b":i $[12345678]$ = $ [aBcDeF01] $", b":i $[1234567]$"):
            with self.subTest(text=text):
                self.compare({"b.qbs": text}, ["-c", "b.qbs"])

    def test_archive_round_trip(self):
        # An archive built by one build is read the same by the other: build,
        # list and extract it in one folder with each.
        example = {"test.qb": (EXAMPLES / "test.qb").read_bytes(), "example.qbs": (EXAMPLES / "example.qbs").read_bytes()}
        script = [("-p", "new", "d.prd"), ("-p", "add", "d.prd", "test.qb", "0"),
                  ("-p", "addx", "d.prd", "example.qbs", "0"), ("-p", "list", "d.prd")]
        outputs = {}
        for build, prefix in (("linux", [LINUX]), ("windows", [WINE, WINDOWS])):
            work = self.tmp / ("steps-" + build)
            work.mkdir()
            for name, data in example.items():
                (work / name).write_bytes(data)
            steps = [run([*prefix, *args], work)[:2] for args in script]
            (work / "out").mkdir()
            shutil.copy(work / "d.prd", work / "out" / "d.prd")
            steps.append(run([*prefix, "-p", "x", "d.prd"], work / "out")[:2])
            outputs[build] = (steps, snapshot(work))
        self.assertEqual(outputs["windows"], outputs["linux"])


if __name__ == "__main__":
    unittest.main()
