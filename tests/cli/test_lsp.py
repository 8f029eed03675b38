"""The language server as a whole process: frames in on standard input, answers
out on standard output, until exit or the end of the input."""

import json
import re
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

    def test_first_error_is_what_compile_prints_at_its_token(self):
        # The server's first error against `-c` of the same file: -c's message
        # first, on the line -c names (a block left open: at its opening, with
        # that line as where the text ended).
        self.write("names_table.qbi", '#addx 0x3edd6b87 "Counter"\n')
        head = '%include "names_table.qbi"\n:i $Counter$ = %i(1,00000001)\n'
        cases = [
            # text after the head, the fault's (line, first and last character), code
            (":i if $Counter$\n:i $Counter$ = %i(2,00000002)\n", (2, 3, 5), "open-block"),
            (":i iff $Counter$\n", (2, 3, 6), "unknown-word"),
            (":i $Countr$ = %i(2,00000002)\n", (2, 4, 10), "unknown-name"),
            (":i\n:i :BREAKTO(4)\n", (3, 3, 14), "compile"),
            (":i switch $Counter$\n:i case %i(1,00000001)\n:end\n", (2, 3, 9), "open-block"),
            (":i :zap\n", (2, 3, 7), "compile"),
        ]
        for k, (body, (line, begin, end), code) in enumerate(cases):
            with self.subTest(body=body):
                name = "case%d.qbs" % k
                self.write(name, head + body)
                printed = self.run_tool("-c", name)
                self.assertNotEqual(printed.status, 0)
                stop = printed.text.rstrip("\n").split("\n")[-1].lstrip(".")
                named = re.search(r"(?:line |@)(\d+)", stop)  # the missing :POS names no line
                # Includes are looked up from the working folder, as -c does.
                uri = "file:///nowhere/" + name
                data = (frame(request(1, "initialize", {"capabilities": {}})) +
                        frame(notice("initialized", {})) +
                        frame(notice("textDocument/didOpen", {"textDocument": {
                            "uri": uri, "languageId": "qbs", "version": 1, "text": head + body}})) +
                        frame(request(2, "shutdown", None)) + frame(notice("exit", None)))
                _, out = self.serve(data)
                [published] = [m for m in out if m.get("method") == "textDocument/publishDiagnostics"]
                first = [d for d in published["params"]["diagnostics"] if d["severity"] == 1][0]
                self.assertTrue(first["message"].startswith(stop), (first, stop))
                self.assertEqual(first["code"], code)
                self.assertEqual((first["range"]["start"]["line"], first["range"]["start"]["character"],
                                  first["range"]["end"]["character"]), (line, begin, end))
                if code == "open-block":
                    [related] = first["relatedInformation"]
                    self.assertEqual(related["location"]["uri"], uri)
                    self.assertEqual(related["location"]["range"]["start"]["line"] + 1, int(named.group(1)))
                elif named:
                    self.assertEqual(line + 1, int(named.group(1)))


if __name__ == "__main__":
    unittest.main()
