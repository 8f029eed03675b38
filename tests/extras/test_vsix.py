"""Packs the VS Code extension into a .vsix (editors/vscode/make_vsix.sh, as
`make vsix` and the Windows zip do) and checks that it holds the grammar, the
language client and the packages the client needs, in versions that agree with
the extension's engine field."""

import json
import os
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

    def test_the_client_starts_the_server_of_this_tool(self):
        # The client module loads under Node with a stand-in for VS Code's API
        # and asks for `qbtool --lsp` on script texts, telling the server the
        # encoding the extension has script texts opened in.
        script = """
const Module = require('module');
const load = Module._load;
const defaults = require(process.argv[2]).contributes.configurationDefaults['[qbs]'];
let made;
Module._load = function (request, parent, isMain) {
  if (request === 'vscode') return { workspace: { getConfiguration: (section, scope) => ({
    get: (k, d) => (scope && scope.languageId === 'qbs' && (section + '.' + k) in defaults ? defaults[section + '.' + k] : d),
  }) } };
  if (request === 'vscode-languageclient/node') return { LanguageClient: function (...args) {
    made = args; this.start = () => Promise.resolve(); this.stop = () => Promise.resolve(); } };
  return load.apply(this, arguments);
};
const ext = require(process.argv[1]);
ext.activate({ subscriptions: [] });
console.log(JSON.stringify({ server: made[2].run, selector: made[3].documentSelector,
                             options: made[3].initializationOptions }));
"""
        proc = subprocess.run(["node", "-e", script, str(VSCODE / "extension.js"), str(VSCODE / "package.json")],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        made = json.loads(proc.stdout)
        self.assertEqual(made["server"], {"command": "qbtool", "args": ["--lsp"]})
        self.assertEqual(made["selector"], [{"language": "qbs"}])
        self.assertEqual(made["options"], {"thug1": False, "encoding": "latin1"})


if __name__ == "__main__":
    unittest.main()
