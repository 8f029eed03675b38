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


def raw_frame(body):
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def shown(out):
    """The texts of the window/showMessage notifications among `out`."""
    return [m["params"]["message"] for m in out if m.get("method") == "window/showMessage"]


def published(out, uri):
    """Every diagnostics list published for `uri`, in order."""
    return [m["params"]["diagnostics"] for m in out
            if m.get("method") == "textDocument/publishDiagnostics" and m["params"]["uri"] == uri]


def opened(uri, text):
    return notice("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "qbs", "version": 1, "text": text}})


def changed(uri, *changes):
    return notice("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2}, "contentChanges": list(changes)})


def hover(id, uri):
    return request(id, "textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": 0, "character": 0}})


class Session(CliCase):
    def serve(self, data):
        run = subprocess.run(command("--lsp"), input=data, cwd=self.dir, capture_output=True, timeout=120)
        return run.returncode, messages(run.stdout)

    def session(self, *parts, options=None):
        """Serves a whole session: initialize (with `options`), `parts` (messages or raw bytes), shutdown and exit."""
        params = {"capabilities": {}, "rootUri": None}
        if options is not None:
            params["initializationOptions"] = options
        data = frame(request(0, "initialize", params)) + frame(notice("initialized", {}))
        for part in parts:
            data += part if isinstance(part, bytes) else frame(part)
        status, out = self.serve(data + frame(request(99, "shutdown", None)) + frame(notice("exit", None)))
        self.assertEqual(status, 0)
        return out

    def uri(self, name):
        return (self.dir / name).as_uri()


class LanguageServer(Session):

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
        answers = [m for m in out if "id" in m]
        self.assertEqual([m.get("error", {}).get("code") for m in answers], [-32700, -32700, None, -32601])
        self.assertEqual(len(shown(out)), 2)  # not JSON, no Content-Length


class Encodings(Session):
    """String lengths count the bytes the file has on disk, however the editor
    read them; the protocol carries what it read as UTF-8."""

    def test_lengths_and_their_fix_count_the_files_bytes(self):
        e_acute, utf8_e_acute = "\xe9", "\xc3\xa9"
        cases = [
            # file bytes on disk, the client's encoding option, how the editor read the file, the length that is right
            ("Latin-1 file, no option", f"t{e_acute}t{e_acute}", None, "latin-1", 4),
            ("Latin-1 file, said Latin-1", f"t{e_acute}t{e_acute}", "latin1", "latin-1", 4),
            ("UTF-8 file, no option", f"t{utf8_e_acute}", None, "utf-8", 3),
            ("UTF-8 file read as Latin-1", f"t{utf8_e_acute}", "latin1", "latin-1", 3),
            ("UTF-8 file, a list tried in turn", f"t{utf8_e_acute}", "UTF-8, ISO-8859-1", "utf-8", 3),
            ("Latin-1 file, a list tried in turn", f"t{e_acute}", "utf-8,latin1", "latin-1", 2),
        ]
        for name, string, option, read_as, length in cases:
            with self.subTest(name):
                # The right length, then a wrong one after the non-ASCII text on the same line.
                line = f':i %s({length},"{string}") %s(9,"{string}")\n'
                self.write("a.qbs", line)
                text = line.encode("latin-1").decode(read_as)
                uri = self.uri("a.qbs")
                out = self.session(opened(uri, text), options=None if option is None else {"encoding": option})
                [diagnostic] = published(out, uri)[-1]
                self.assertEqual(diagnostic["message"], f"The length says 9, the text has {length} bytes")
                # The range is the second string's, in UTF-16 units of the editor's text.
                start = text.index("%s(9")
                self.assertEqual(diagnostic["range"]["start"], {"line": 0, "character": start})
                self.assertEqual(diagnostic["range"]["end"], {"line": 0, "character": len(text) - 1})
                self.assertEqual(shown(out), [])
                out = self.session(opened(uri, text), request(1, "textDocument/codeAction", {
                    "textDocument": {"uri": uri}, "range": diagnostic["range"], "context": {"diagnostics": []}}),
                    options=None if option is None else {"encoding": option})
                [action] = [m for m in out if m.get("id") == 1][0]["result"]
                [edit] = action["edit"]["changes"][uri]
                self.assertEqual(edit["newText"], str(length))
                self.assertEqual(edit["range"]["start"]["character"], start + 3)

    def test_a_qb_file_shown_as_text_counts_in_latin1(self):
        # The file on disk is compiled bytes (here ones that happen to be UTF-8):
        # the text an editor shows for it is the decompiled one, in the game's bytes.
        self.write("a.qb", "\x01\x16\x02")
        line = ':i %s(9,"t\xe9")\n'
        uri = self.uri("a.qb")
        out = self.session(opened(uri, line), options={"encoding": "utf-8,latin1"})
        [diagnostic] = published(out, uri)[-1]
        self.assertEqual(diagnostic["message"], "The length says 9, the text has 2 bytes")

    def test_an_unknown_encoding_is_told_and_the_one_reading_used(self):
        self.write("a.qbs", ':i %s(2,"\xe9t")\n')
        uri = self.uri("a.qbs")
        out = self.session(opened(uri, ':i %s(2,"\xe9t")\n'), options={"encoding": "cp1252"})
        self.assertEqual(published(out, uri), [[]])
        [message] = shown(out)
        self.assertIn('"cp1252"', message)

    def test_characters_latin1_cannot_hold_are_told_once(self):
        self.write("a.qbs", ':i %s(1,"\xe9")\n')
        uri = self.uri("a.qbs")
        euro = {"range": {"start": {"line": 0, "character": 9}, "end": {"line": 0, "character": 9}}, "text": "\u20ac"}
        out = self.session(opened(uri, ':i %s(1,"\xe9")\n'), changed(uri, euro), changed(uri, euro),
                           options={"encoding": "latin1"})
        # Each stands as one '?' byte: the length counts it.
        self.assertEqual(published(out, uri)[-1][0]["message"], "The length says 1, the text has 3 bytes")
        [message] = shown(out)
        self.assertIn("Latin-1", message)


class Failures(Session):
    """What the server cannot read is answered where there is a request,
    shown to the user once, and leaves every document it can follow usable."""

    def test_a_raw_byte_in_a_frame_is_read_as_latin1(self):
        self.write("a.qbs", ':i %s(2,"\xe9t")\n:i $Nope$\n')
        uri = self.uri("a.qbs")
        # The editor sent the file's own bytes: not UTF-8, not JSON as it stands.
        raw = json.dumps(opened(uri, ':i %s(2,"@t")\n:i $Nope$\n')).encode().replace(b"@", b"\xe9")
        out = self.session(raw_frame(raw), hover(1, uri), changed(uri, {"text": ':i %s(1,"\xe9")\n'}),
                           raw_frame(raw.replace(b"$Nope$", b"$Nah$")))
        [answer] = [m for m in out if m.get("id") == 1]
        self.assertNotIn("error", answer)
        lists = published(out, uri)
        self.assertEqual([[d["message"] for d in diagnostics] for diagnostics in lists], [
            ["Name 'Nope' is unknown - line 2"], [], ["Name 'Nah' is unknown - line 2"]])
        [message] = shown(out)  # twice refused, once shown
        self.assertIn("not UTF-8", message)

    def test_a_message_too_large_loses_its_document_and_says_so(self):
        uri, other = self.uri("big.qbs"), self.uri("other.qbs")
        line = b"x" * (65 << 20)  # more than the server reads
        big_change = (b'{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"' +
                      uri.encode() + b'","version":2},"contentChanges":[{"text":"' + line + b'"}]}}')
        big_request = b'{"jsonrpc":"2.0","id":7,"method":"textDocument/hover","params":{"x":"' + line + b'"}}'
        out = self.session(
            opened(uri, ":i $Nope$\n"), opened(other, ":i $Nope$\n"),
            raw_frame(big_change),
            changed(uri, {"text": ":i\n"}), changed(uri, {"text": ":i\n"}), hover(1, uri),
            raw_frame(big_request),
            changed(other, {"text": ":i\n"}),
            opened(uri, ":i $Back$\n"), hover(2, uri))
        by_id = {m["id"]: m for m in out if "id" in m}
        # Its findings are withdrawn: the text they were found in is gone.
        self.assertEqual(published(out, uri)[1], [])
        self.assertIn("more than the 67108864 bytes", by_id[1]["error"]["message"])
        self.assertEqual(by_id[7]["error"]["code"], -32600)
        self.assertNotIn("error", by_id[2])
        self.assertEqual(published(out, uri)[-1][0]["message"], "Name 'Back' is unknown - line 1")
        self.assertEqual(published(out, other)[-1], [])  # the other document went on
        messages = shown(out)
        self.assertEqual(len(messages), 3, messages)  # lost, its changes ignored (once), the request refused
        self.assertIn(uri, messages[0])
        self.assertIn("Changes to", messages[1])
        logged = [m for m in out if m.get("method") == "window/logMessage"]
        self.assertGreaterEqual(len(logged), 4)

    def test_broken_notifications_and_ranges_past_the_end_are_told(self):
        uri = self.uri("a.qbs")
        past = {"range": {"start": {"line": 5, "character": 0}, "end": {"line": 5, "character": 0}}, "text": ":i $A$\n"}
        out = self.session(
            opened(uri, ":i\n"),
            changed(uri, past), changed(uri, past),
            # a good change, then one with a number for its text: neither is made
            changed(uri, {"text": ":i $B$\n"}, {"text": 5}),
            hover(1, uri),
            notice("textDocument/didOpen", {"textDocument": {"uri": uri, "text": ["no"]}}),
            hover(2, uri),
            notice("workspace/didChangeConfiguration", {"settings": 5}),
            opened(uri, ":i\n"), hover(3, uri))
        by_id = {m["id"]: m for m in out if "id" in m}
        lists = published(out, uri)
        # Past the end: made at the end, twice, and shown once.
        self.assertEqual([[d["message"] for d in diagnostics] for diagnostics in lists[:3]], [
            [], ["Name 'A' is unknown - line 2"], ["Name 'A' is unknown - line 2", "Name 'A' is unknown - line 3"]])
        self.assertEqual(lists[3], [])  # withdrawn: the text is unknown
        self.assertIn("could not read textDocument/didChange", by_id[1]["error"]["message"])
        self.assertIn("could not read textDocument/didOpen", by_id[2]["error"]["message"])
        self.assertNotIn("error", by_id[3])
        messages = shown(out)
        self.assertEqual(len(messages), 2, messages)  # the document lost twice: shown once, logged each time
        self.assertIn("past the end", messages[0])
        self.assertIn("is not checked: qbtool could not read textDocument/didChange (text must be a string", messages[1])
        logged = [m["params"]["message"] for m in out if m.get("method") == "window/logMessage"]
        self.assertTrue(any("could not read textDocument/didOpen" in m for m in logged), logged)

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
