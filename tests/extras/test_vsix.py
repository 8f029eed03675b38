"""Packs the VS Code extension into a .vsix (editors/vscode/make_vsix.sh, as
`make vsix` and the Windows zip do) and checks that it holds the grammar, the
language client and the packages the client needs, in versions that agree with
the extension's engine field."""

import json
import pathlib
import subprocess
import tempfile
import unittest
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
VSCODE = ROOT / "editors" / "vscode"


class Vsix(unittest.TestCase):
    def test_the_vsix_holds_grammar_and_client(self):
        with tempfile.TemporaryDirectory(prefix="qbtool-vsix-") as tmp:
            out = pathlib.Path(tmp) / "qbs-script.vsix"
            proc = subprocess.run(["bash", str(VSCODE / "make_vsix.sh"), str(out)], capture_output=True, text=True,
                                  timeout=600)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            with zipfile.ZipFile(out) as vsix:
                names = set(vsix.namelist())
                manifest = json.loads(vsix.read("extension/package.json"))
                client = json.loads(vsix.read("extension/node_modules/vscode-languageclient/package.json"))
                for source in ["extension.js", "syntaxes/qbs.tmLanguage.json", "language-configuration.json"]:
                    with self.subTest(source):
                        self.assertEqual(vsix.read("extension/" + source), (VSCODE / source).read_bytes())
        self.assertEqual(manifest["main"], "./extension.js")
        self.assertIn("onLanguage:qbs", manifest["activationEvents"])
        # The client as the lockfile pins it, needing no newer VS Code than the extension asks for.
        self.assertEqual(client["version"], manifest["dependencies"]["vscode-languageclient"])
        self.assertEqual(client["engines"]["vscode"], manifest["engines"]["vscode"])
        for package in ["vscode-languageserver-protocol", "vscode-jsonrpc"]:
            self.assertIn(f"extension/node_modules/{package}/package.json", names)
        # Packing tools stay out.
        self.assertFalse(any(n.startswith("extension/node_modules/@vscode/vsce/") for n in names))
        self.assertNotIn("extension/make_vsix.sh", names)
        self.assertNotIn("extension/tasks.json", names)
        # The problem matchers the shipped tasks name.
        self.assertEqual([m["name"] for m in manifest["contributes"]["problemMatchers"]], ["qbtool", "qbtool-compile"])
        # The restart command is offered; a workspace that is not trusted
        # cannot name the program to run, and the setting is one for the
        # machine rather than a folder; script texts open as Latin-1.
        self.assertEqual([c["command"] for c in manifest["contributes"]["commands"]], ["qbtool.restartServer"])
        untrusted = manifest["capabilities"]["untrustedWorkspaces"]
        self.assertEqual(untrusted["supported"], "limited")
        self.assertIn("qbtool.path", untrusted["restrictedConfigurations"])
        settings = manifest["contributes"]["configuration"]["properties"]
        self.assertIn(settings["qbtool.path"]["scope"], ["machine", "machine-overridable", "application"])
        self.assertEqual(manifest["contributes"]["configurationDefaults"]["[qbs]"]["files.encoding"], "iso88591")


if __name__ == "__main__":
    unittest.main()
