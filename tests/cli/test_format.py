import pathlib
import shutil
import unittest

from clitest import CliCase

SEEDS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "decompile"

TABLE = '#addx 0x00000001 "Test"\n#addx 0x00000002 "x"\n#addx 0x00000003 "Print"\n'

# Odd indents, statements run together and split apart, comments at line ends
# and on their own lines, #addx lines and an include of a table file.
MESSY = (
    "#/ my script\n"
    "%include \"names.qbi\"   #/ the game's names\n"
    "#addx 0x00000004 \"Mine\"\n"
    "      :i function $Test$   #/ starts here\n"
    ":i $x$=%i(5,00000005)    :i   if $x$\n"
    "#/ say it\n"
    "\n"
    "\n"
    "        :i call $Print$ arguments $x$ = %s(2,\"hi\") #/ the call\n"
    " :i else :i return :i endif\n"
    "   :i $Mine$ = $x$\n"
    ":i endfunction\n"
    ":i :end\n"
)

FORMATTED = (
    "#/ my script\n"
    "%include \"names.qbi\"   #/ the game's names\n"
    "#addx 0x00000004 \"Mine\"\n"
    ":i function $Test$   #/ starts here\n"
    "\t:i $x$ = %i(5,00000005)\n"
    "\t:i if $x$\n"
    "\t\t#/ say it\n"
    "\n"
    "\t\t:i call $Print$ arguments \n"
    "\t\t\t$x$ = %s(2,\"hi\") #/ the call\n"
    "\t:i else \n"
    "\t\t:i return\n"
    "\t\t\n"
    "\t:i endif\n"
    "\t:i $Mine$ = $x$\n"
    ":i endfunction\n"
    ":i :end\n"
)


def scrambled(text):
    """The text with every line's indent taken away and its lines run together
    with blanks, but for lines with a comment, which must end where they end,
    and for what follows ":end", which is never read."""
    head, end, tail = text.partition(":end")
    out = []
    for line in head.split("\n"):
        out.append(line.lstrip("\t") + ("\n" if "#/" in line or line.startswith("#addx") else " "))
    return "".join(out).rstrip(" ") + end + tail


def without_empty_lines(text):
    return [line for line in text.split("\n") if line.strip()]


class FormatCase(CliCase):
    def test_decompiled_seeds(self):
        """Every seed that decompiles: formatting its text gives the text back;
        run together and formatted, it comes out with the decompiler's layout
        again and compiles to the same bytes."""
        checked = 0
        for seed in sorted(SEEDS.glob("*.qb")):
            with self.subTest(seed=seed.name):
                option = ["-thug1"] if seed.name.startswith("thug1-") else []
                shutil.copy(seed, self.dir / seed.name)
                text_name = seed.stem + ".qbs"
                if self.run_tool("-o", text_name, "-d", seed.name, *option).status != 0:
                    continue
                decompiled = self.read(text_name).decode("latin-1")
                same = self.run_tool("--format", text_name, *option)
                self.assertEqual(same.status, 0, same.text)
                self.assertEqual(same.text, decompiled)

                self.write("run.qbs", scrambled(decompiled))
                result = self.run_tool("-o", "formatted.qbs", "--format", "run.qbs", *option)
                self.assertEqual(result.status, 0, result.text)
                formatted = self.read("formatted.qbs").decode("latin-1")
                self.assertEqual(without_empty_lines(formatted), without_empty_lines(decompiled))
                self.assertEqual(self.run_tool("--format", "formatted.qbs", *option).text, formatted)
                for name in ("run.qbs", "formatted.qbs"):
                    self.assertEqual(self.run_tool("-c", name, *option).status, 0)
                self.assertEqual(self.read("formatted.qbs.qb"), self.read("run.qbs.qb"))
                checked += 1
        self.assertGreater(checked, 0)

    def test_messy_script(self):
        self.write("names.qbi", TABLE)
        self.write("messy.qbs", MESSY)
        result = self.run_tool("--format", "messy.qbs")
        self.assertEqual((result.status, result.text), (0, FORMATTED))
        self.assertEqual(self.read("messy.qbs").decode("latin-1"), MESSY)
        # In place with -o; a second run finds nothing to change.
        self.assertEqual(self.run_tool("-o", "messy.qbs", "--format", "messy.qbs").status, 0)
        self.assertEqual(self.read("messy.qbs").decode("latin-1"), FORMATTED)
        self.assertEqual(self.run_tool("--format", "messy.qbs").text, FORMATTED)
        self.run_tool("-c", "messy.qbs")
        self.write("messy2.qbs", MESSY)
        self.run_tool("-c", "messy2.qbs")
        self.assertEqual(self.read("messy.qbs.qb"), self.read("messy2.qbs.qb"))

    def test_text_that_does_not_compile_is_left_alone(self):
        self.write("names.qbi", TABLE)
        self.write("bad.qbs", "%include \"names.qbi\"\n:i   $x$ = $nope$\n")
        self.write("out.qbs", "my edits\n")
        result = self.run_tool("-o", "out.qbs", "--format", "bad.qbs")
        self.assertEqual((result.status, result.text), (6, "Name 'nope' is unknown - line 2\n"))
        self.assertEqual(self.read("out.qbs"), b"my edits\n")
        self.assertEqual(sorted(self.files()), ["bad.qbs", "names.qbi", "out.qbs"])  # no temp.dump
        compiled = self.run_tool("-c", "bad.qbs")
        self.assertEqual(compiled.status, 6)
        self.assertTrue(compiled.text.endswith(result.text))

    def test_command_line(self):
        self.write("a.qbs", ":i :end\n")
        for args in (["--format"], ["--format", "a.qbs", "-debug"], ["--format", "a.qbs", "-thug1", "x"],
                     ["-n", "a.qbs", "--format", "a.qbs"], ["-o", "b.qbs", "--format"]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.status, 1)
                self.assertTrue(result.text.startswith("Usage:"), result.text)
        self.assertEqual(self.run_tool("--format", "missing.qbs").text, "Couldn't open file 'missing.qbs'!\n")
        self.assertEqual(self.run_tool("--format", "a.qbs", "-thug1").text, ":i :end\n")


if __name__ == "__main__":
    unittest.main()
