"""The language server as a whole process: frames in on standard input, answers
out on standard output, until exit or the end of the input."""

import json
import subprocess
import unittest

from clitest import CliCase, command

DOC = "file:///nowhere/script.qbs"


def frame(message, line_end=b"\r\n"):
    body = json.dumps(message).encode()
    return b"Content-Length: %d" % len(body) + line_end * 2 + body


def messages(output):
    """The JSON messages of a stream of frames."""
    out = []
    while output:
        head, _, rest = output.partition(b"\r\n\r\n")
        length = int(head.split(b":")[1])
        out.append(json.loads(rest[:length]))
        output = rest[length:]
    return out


def request(id, method, params):
    return {"jsonrpc": "2.0", "id": id, "method": method, "params": params}


def notice(method, params):
    return {"jsonrpc": "2.0", "method": method, "params": params}


class LanguageServer(CliCase):
    def serve(self, data):
        run = subprocess.run(command("--lsp"), input=data, cwd=self.dir, capture_output=True, timeout=60)
        return run.returncode, messages(run.stdout)

    def test_diagnostic_and_hover_round_trip(self):
        # Includes are looked up from the working folder when the editor names no workspace.
        self.write("names_table.qbi", '#addx 0x3edd6b87 "Counter"\n')
        text = '%include "names_table.qbi"\r\n:i $Counter$\r\n:i $Fresh$\r\n'
        # Line ends inside the body too: standard input must not translate them.
        opened = json.dumps(notice("textDocument/didOpen", {
            "textDocument": {"uri": DOC, "languageId": "qbs", "version": 1, "text": text}})).encode()
        opened = opened.replace(b", ", b",\r\n")
        data = (frame(request(1, "initialize", {"capabilities": {}})) +
                frame(notice("initialized", {})) +
                b"Content-Length: %d\r\n\r\n" % len(opened) + opened +
                frame(request(2, "textDocument/hover",
                              {"textDocument": {"uri": DOC}, "position": {"line": 1, "character": 6}})) +
                frame(request(3, "shutdown", None)) + frame(notice("exit", None)))
        status, out = self.serve(data)
        self.assertEqual(status, 0)
        by_id = {m.get("id"): m for m in out}
        self.assertEqual(by_id[1]["result"]["serverInfo"]["name"], "qbtool")
        published = [m for m in out if m.get("method") == "textDocument/publishDiagnostics"]
        self.assertEqual(len(published), 1)
        [diagnostic] = published[0]["params"]["diagnostics"]
        self.assertEqual(diagnostic["message"], "Name 'Fresh' is unknown - line 3")
        self.assertEqual(diagnostic["range"]["start"]["line"], 2)
        self.assertIn("table: 0x3edd6b87, declared at names_table.qbi line 1", by_id[2]["result"]["contents"]["value"])
        self.assertIsNone(by_id[3]["result"])

    def test_garbage_is_answered_and_the_end_of_input_ends_it(self):
        data = (b"Content-Length: 9\r\n\r\n{not json" + b"X-Nothing: 1\r\n\r\n" +
                frame(request(1, "initialize", {"capabilities": {}})) +
                frame(request(2, "no/such/method", {})))
        status, out = self.serve(data)
        self.assertEqual(status, 1)  # the input ended with no shutdown
        self.assertEqual([m.get("error", {}).get("code") for m in out], [-32700, -32700, None, -32601])


if __name__ == "__main__":
    unittest.main()
