"""The language server as a whole process: frames in on standard input, answers
out on standard output, until exit or the end of the input."""

import json
import queue
import re
import signal
import subprocess
import sys
import threading
import unittest

from clitest import WINDOWS, CliCase, command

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


class WholeSession(CliCase):
    def serve(self, data):
        run = subprocess.run(command("--lsp"), input=data, cwd=self.dir, capture_output=True, timeout=120)
        return run.returncode, messages(run.stdout)

    def session(self, *parts, options=None, root=None):
        """Serves a whole session: initialize (with `options` and the workspace `root`), `parts` (messages or raw
        bytes), shutdown and exit."""
        params = {"capabilities": {}, "rootUri": root}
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


class LanguageServer(WholeSession):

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


class NamesAndFormatting(WholeSession):
    """References, highlights and rename by checksum, over open and on-disk files; formatting."""

    TEXT = '%include "t.qbi"\n%include "g.qb_table.qbi"\n:i $Speed$ = $"Speed"$\n:i $Counter$\n'

    def setUp(self):
        super().setUp()
        self.write("t.qbi", '#addx 0xf0d90109 "Speed"\n')
        self.write("g.qb_table.qbi", '#addx 0x3edd6b87 "Counter"\n')
        self.write("disk.qbs", '%include "g.qb_table.qbi"\n%include "t.qbi"\n:i $[0901d9f0]$ $Counter$\n')

    def at(self, id, method, line, character, **more):
        return request(id, method, {"textDocument": {"uri": self.uri("a.qbs")},
                                    "position": {"line": line, "character": character}, **more})

    def answers(self, *requests):
        out = self.session(opened(self.uri("a.qbs"), self.TEXT), *requests, root=self.dir.as_uri())
        return {m["id"]: m for m in out if "id" in m and "method" not in m}, shown(out)

    def test_references_highlight_and_rename(self):
        answers, _ = self.answers(
            self.at(1, "textDocument/references", 2, 5, context={"includeDeclaration": True}),
            self.at(2, "textDocument/documentHighlight", 2, 15),
            self.at(3, "textDocument/prepareRename", 2, 5),
            self.at(4, "textDocument/rename", 2, 5, newName="Velocity"),
            self.at(5, "textDocument/rename", 3, 5, newName="Score"),
            self.at(6, "textDocument/rename", 3, 5, newName="counter"))
        places = sorted((r["uri"].rsplit("/", 1)[1], r["range"]["start"]["line"], r["range"]["start"]["character"])
                        for r in answers[1]["result"])
        self.assertEqual(places, [("a.qbs", 2, 3), ("a.qbs", 2, 13), ("disk.qbs", 2, 3), ("t.qbi", 0, 18)])
        self.assertEqual([(h["range"]["start"]["character"], h["kind"]) for h in answers[2]["result"]], [(3, 2), (13, 2)])
        self.assertEqual(answers[3]["result"]["placeholder"], "Speed")
        edits = sorted((uri.rsplit("/", 1)[1], e["range"]["start"]["line"], e["range"]["start"]["character"],
                        e["newText"]) for uri, list in answers[4]["result"]["changes"].items() for e in list)
        self.assertEqual(edits, [("a.qbs", 2, 4, "Velocity"), ("a.qbs", 2, 15, "Velocity"),
                                 ("disk.qbs", 2, 5, "56292741"), ("t.qbi", 0, 0, '#addx 0x41272956 "Velocity"')])
        self.assertEqual(answers[5]["error"]["code"], -32803)
        self.assertIn("'Counter' is the game's name", answers[5]["error"]["message"])
        respelled = sorted((uri.rsplit("/", 1)[1], e["newText"]) for uri, list in answers[6]["result"]["changes"].items()
                           for e in list)
        self.assertEqual(respelled, [("a.qbs", "counter"), ("disk.qbs", "counter"),
                                     ("g.qb_table.qbi", '#addx 0x3edd6b87 "counter"')])

    def test_formatting_edits_or_says_why_not(self):
        self.TEXT = '#addx 0x00000001 "a"\n:i if $a$\n:i   $a$ = %i(1,00000001)\n:i endif\n'
        answers, told = self.answers(request(1, "textDocument/formatting",
                                             {"textDocument": {"uri": self.uri("a.qbs")}, "options": {}}))
        [edit] = answers[1]["result"]
        self.assertEqual(edit["newText"], '#addx 0x00000001 "a"\n:i if $a$\n\t:i $a$ = %i(1,00000001)\n:i endif\n')
        self.assertEqual(edit["range"]["end"], {"line": 4, "character": 0})
        self.assertEqual(told, [])
        self.TEXT = ":i if $a$\n"
        answers, told = self.answers(request(1, "textDocument/formatting",
                                             {"textDocument": {"uri": self.uri("a.qbs")}, "options": {}}))
        self.assertEqual(answers[1]["result"], [])
        self.assertEqual(len(told), 1)


class Encodings(WholeSession):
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


class Failures(WholeSession):
    """What the server cannot read is answered where there is a request,
    shown to the user once, and leaves every document it can follow usable."""

    def test_a_raw_byte_in_a_frame_is_read_as_latin1(self):
        self.write("a.qbs", ':i %s(2,"\xe9t")\n:i $Nope$\n')
        uri = self.uri("a.qbs")
        # The editor sent the file's own bytes: not UTF-8, not JSON as it stands.
        raw = json.dumps(opened(uri, ':i %s(2,"@t")\n:i $Nope$\n')).encode().replace(b"@", b"\xe9")
        # (A request between two changes has each analysed: changes that come together are analysed once.)
        out = self.session(raw_frame(raw), hover(1, uri), changed(uri, {"text": ':i %s(1,"\xe9")\n'}), hover(3, uri),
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
            opened(uri, ":i\n"), hover(11, uri),
            changed(uri, past), hover(12, uri), changed(uri, past), hover(13, uri),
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


WATCHING = {"workspace": {"didChangeWatchedFiles": {"dynamicRegistration": True}}}
SCRIPT = '%include "names_table.qbi"\n:i $Counter$\n:i $Fresh$\n'


class Session:
    """A running server, talked to a message at a time while its answers are read as they come."""

    def __init__(self, case, capabilities):
        self.proc = subprocess.Popen(command("--lsp"), cwd=case.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.inbox = queue.Queue()
        self.seen = []  # every message read so far
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        # The scratch folder is the workspace: names files are looked for there.
        self.ask("initialize", {"capabilities": capabilities, "rootUri": "file:///" + case.dir.as_posix().lstrip("/")})
        self.send(notice("initialized", {}))

    def _read(self):
        stream = self.proc.stdout
        while True:
            head = b""
            while not head.endswith(b"\r\n\r\n"):
                byte = stream.read(1)
                if not byte:
                    return
                head += byte
            self.inbox.put(json.loads(stream.read(int(head.split(b":")[1]))))

    def send(self, *messages):
        """Sends the messages in one write: they arrive together."""
        self.proc.stdin.write(b"".join(frame(m) for m in messages))
        self.proc.stdin.flush()

    def wait_for(self, wanted, timeout=30):
        """Reads until a message that `wanted` accepts; returns it and the messages read before it."""
        before = []
        while True:
            m = self.inbox.get(timeout=timeout)
            self.seen.append(m)
            if wanted(m):
                return m, before
            before.append(m)

    def ask(self, method, params):
        """A request and its answer, with what came before the answer."""
        id = self.next_id
        self.next_id += 1
        self.send(request(id, method, params))
        return self.wait_for(lambda m: m.get("id") == id and "method" not in m)

    def hover(self, line, character):
        return self.ask("textDocument/hover", {"textDocument": {"uri": DOC},
                                               "position": {"line": line, "character": character}})

    def open(self, text):
        self.send(notice("textDocument/didOpen",
                         {"textDocument": {"uri": DOC, "languageId": "qbs", "version": 1, "text": text}}))
        return self.published()

    def published(self, timeout=30):
        return self.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics", timeout)[0][
            "params"]["diagnostics"]

    def close(self):
        self.ask("shutdown", None)
        self.send(notice("exit", None))
        self.proc.stdin.close()
        status = self.proc.wait(timeout=30)
        self.proc.stdout.close()
        if WINDOWS and status == -signal.SIGKILL:
            # No Windows program can end by a POSIX signal: once in a while on
            # a loaded machine Wine's own teardown of an ending process kills
            # it (seen in CI after the server had answered shutdown).
            print("(Wine killed the ended server: taken as its exit)", file=sys.stderr, flush=True)
            return 0
        return status


def change(version, line, text):
    """A didChange that puts `text` at the start of `line`."""
    at = {"line": line, "character": 0}
    return notice("textDocument/didChange", {"textDocument": {"uri": DOC, "version": version},
                                             "contentChanges": [{"range": {"start": at, "end": at}, "text": text}]})


def messages_of(published):
    """The messages, each up to the line it names (a message may go on to say more)."""
    return [re.match(r".*? - line \d+|.*", d["message"]).group(0) for d in published]


class FilesChangedOnDisk(CliCase):
    """Included texts and names files that change outside the editor: the documents that read them are
    analysed again, whether the editor reports the change or the server finds it itself."""

    def session(self, capabilities):
        s = Session(self, capabilities)
        self.addCleanup(lambda: s.proc.poll() is None and s.proc.kill())
        return s

    def test_watching_is_registered_only_when_the_client_offers_it(self):
        for capabilities, registers in (({}, False), (WATCHING, True),
                                        ({"workspace": {"didChangeWatchedFiles": {"dynamicRegistration": False}}},
                                         False)):
            with self.subTest(capabilities=capabilities):
                self.write("names_table.qbi", '#addx 0x3edd6b87 "Counter"\n')
                s = self.session(capabilities)
                self.assertEqual(messages_of(s.open(SCRIPT)), ["Name 'Fresh' is unknown - line 3"])
                _, before = s.hover(1, 5)
                asked = [m for m in s.seen if m.get("method") == "client/registerCapability"]
                self.assertEqual(len(asked), 1 if registers else 0, asked)
                if registers:
                    [registration] = asked[0]["params"]["registrations"]
                    self.assertEqual(registration["method"], "workspace/didChangeWatchedFiles")
                    [watcher] = registration["registerOptions"]["watchers"]
                    self.assertTrue(watcher["globPattern"].endswith("/names_table.qbi"), watcher)
                    # The editor answers; then it reports the file changed.
                    s.send({"jsonrpc": "2.0", "id": asked[0]["id"], "result": None})
                    self.write("names_table.qbi", '#addx 0x3edd6b87 "Counter"\n#addx 0x1 "Fresh"\n')
                    s.send(notice("workspace/didChangeWatchedFiles",
                                  {"changes": [{"uri": "file:///" + watcher["globPattern"].lstrip("/"), "type": 2}]}))
                    self.assertEqual(s.published(), [])
                    self.assertIn("declared at names_table.qbi line 2", s.hover(2, 5)[0]["result"]["contents"]["value"])
                self.assertEqual(s.close(), 0)

    def test_a_table_file_changed_on_disk_is_found_by_looking(self):
        # No watching by the editor: the server looks at the files it read every 2 seconds while idle...
        self.write("names_table.qbi", '#addx 0x3edd6b87 "Counter"\n')
        s = self.session({})
        self.assertEqual(messages_of(s.open(SCRIPT)), ["Name 'Fresh' is unknown - line 3"])
        self.write("names_table.qbi", '#addx 0x3edd6b87 "Counter"\n#addx 0x1 "Fresh"\n')
        self.assertEqual(s.published(timeout=15), [])
        # ... and before it answers a request.
        self.write("names_table.qbi", '#addx 0x1 "Fresh"\n')
        answer, before = s.hover(1, 5)
        self.assertEqual([messages_of(m["params"]["diagnostics"]) for m in before
                          if m.get("method") == "textDocument/publishDiagnostics"],
                         [["Name 'Counter' is unknown - line 2"]])
        self.assertIn("not declared", answer["result"]["contents"]["value"])
        self.assertEqual(s.close(), 0)

    def test_the_names_file_is_read_again(self):
        # The editor watches files (so the server does not look itself); the names file is open in it and
        # saved, or changed on disk and reported.
        hover_text = ':i $"Enable_Blood"$\n'
        for how in ("save", "watch"):
            with self.subTest(how=how):
                self.write("qbtool-names.txt", "Print\n")
                s = self.session(WATCHING)
                s.open(hover_text)
                self.assertNotIn("names of", s.hover(0, 6)[0]["result"]["contents"]["value"])
                names = self.write("qbtool-names.txt", "Print\nEnable_Blood\n")
                names_uri = "file:///" + str(names).replace("\\", "/").lstrip("/")
                if how == "save":
                    s.send(notice("textDocument/didSave", {"textDocument": {"uri": names_uri}}))
                else:
                    s.send(notice("workspace/didChangeWatchedFiles", {"changes": [{"uri": names_uri, "type": 2}]}))
                self.assertIn("in the names of", s.hover(0, 6)[0]["result"]["contents"]["value"])
                self.assertEqual(s.close(), 0)


class ChangesInBursts(CliCase):
    def test_changes_that_arrive_together_are_published_once_and_an_unchanged_list_never(self):
        self.write("names_table.qbi", '#addx 0x3edd6b87 "Counter"\n')
        s = Session(self, {})
        self.addCleanup(lambda: s.proc.poll() is None and s.proc.kill())
        s.open(SCRIPT)
        # Ten changes in one write, each adding an unknown name: one analysis of the text they made.
        s.send(*[change(k + 2, 3, f":i $New{k}$\n") for k in range(10)])
        answer, before = s.hover(1, 5)
        published = [m["params"]["diagnostics"] for m in before if m.get("method") == "textDocument/publishDiagnostics"]
        self.assertEqual(len(published), 1)
        self.assertEqual(len(published[0]), 11)
        self.assertEqual(messages_of(published[0])[1], "Name 'New9' is unknown - line 4")
        # A comment on the last line changes no diagnostic: nothing is published, whether the change is
        # analysed when the input goes quiet or before a request is answered.
        s.send(change(20, 13, "#/ a comment"))
        _, before = s.hover(2, 5)
        s.send(change(21, 13, "#/ another "))
        _, later = s.hover(3, 5)
        self.assertEqual([m for m in before + later if m.get("method") == "textDocument/publishDiagnostics"], [])
        self.assertEqual(s.close(), 0)


if __name__ == "__main__":
    unittest.main()


VIEW_TABLE = '#addx 0x3edd6b87 "Counter"\n'
VIEW_SCRIPT = (
    '%include "view_table.qbi"\n'            # 0
    '#/ a note\n'                             # 1
    ':i function $Counter$\n'                 # 2
    ':i if $Counter$ = %f(1.5)\n'             # 3
    ':i $Counter$ = %s(2,"ab")\n'             # 4
    ':i endif\n'                              # 5
    ':i $Counter$ = %vec3(1.0,2.0,3.0)\n'     # 6
    ':i :BREAKTO(1)\n'                        # 7
    ':POS(1) :i endfunction\n'                # 8
)


def decoded(data, legend):
    """(line, column, text length, type) of each token of the relative encoding."""
    tokens, line, column = [], 0, 0
    for k in range(0, len(data), 5):
        step, start, length, kind, _ = data[k:k + 5]
        line += step
        column = start if step else column + start
        tokens.append((line, column, length, legend[kind]))
    return tokens


class Views(WholeSession):
    """What the editor shows beside the text: colours, folds, hints, symbols, completion and hovers."""

    def ask(self, *requests, root=None):
        self.write("view_table.qbi", VIEW_TABLE)
        self.write("script.qbs", VIEW_SCRIPT)
        uri = self.uri("script.qbs")
        parts = [opened(uri, VIEW_SCRIPT)]
        for k, (method, params) in enumerate(requests, start=1):
            parts.append(request(k, method, dict(params, textDocument={"uri": uri})))
        out = self.session(*parts, root=root)
        by_id = {m.get("id"): m for m in out}
        return by_id[0]["result"]["capabilities"], [by_id[k]["result"] for k in range(1, len(requests) + 1)]

    def test_semantic_tokens_come_from_the_compile(self):
        caps, [tokens] = self.ask(("textDocument/semanticTokens/full", {}))
        legend = caps["semanticTokensProvider"]["legend"]["tokenTypes"]
        lines = VIEW_SCRIPT.split("\n")
        got = {(lines[l][c:c + n], kind) for l, c, n, kind in decoded(tokens["data"], legend)}
        for wanted in [('%include "view_table.qbi"', "macro"), ("#/ a note", "comment"), (":i", "keyword"),
                       ("function", "keyword"), ("$Counter$", "variable"), ("if", "keyword"), ("=", "operator"),
                       ("%f(1.5)", "number"), ('%s(2,"ab")', "string"), ("%vec3(1.0,2.0,3.0)", "number"),
                       (":BREAKTO(1)", "label"), (":POS(1)", "label"), ("endfunction", "keyword")]:
            self.assertIn(wanted, got)
        # No token overlaps another: the jump's own word is not coloured twice.
        places = sorted((l, c, n) for l, c, n, _ in decoded(tokens["data"], legend))
        for (l1, c1, n1), (l2, c2, _) in zip(places, places[1:]):
            self.assertTrue(l2 > l1 or c2 >= c1 + n1)

    def test_folds_hints_and_include_definition(self):
        _, [folds, hints, target] = self.ask(
            ("textDocument/foldingRange", {}),
            ("textDocument/inlayHint", {"range": {"start": {"line": 0, "character": 0},
                                                 "end": {"line": 9, "character": 0}}}),
            ("textDocument/definition", {"position": {"line": 0, "character": 12}}))
        self.assertEqual([(f["startLine"], f["endLine"]) for f in folds], [(2, 8), (3, 5)])
        labels = {(h["position"]["line"], h["label"]) for h in hints}
        self.assertIn((2, "0x3edd6b87"), labels)
        self.assertIn((7, "-> line 9"), labels)
        # By file name: under Wine the server names the file on its drive Z:.
        self.assertEqual(target["uri"].rsplit("/", 1)[1], "view_table.qbi")
        self.assertEqual(target["range"]["start"], {"line": 0, "character": 0})

    def test_hovers_on_every_form(self):
        cases = [
            ((0, 3), "read from"),
            ((2, 4), "opens a function"),
            ((3, 20), "bits 0x3fc00000"),
            ((4, 17), "2 characters: 3 bytes"),
            ((6, 17), "- z: 3 (bits 0x40400000)"),
            ((7, 6), "jumps to :POS(1) on line 9"),
        ]
        _, results = self.ask(*[("textDocument/hover", {"position": {"line": l, "character": c}})
                                for (l, c), _ in cases])
        for ((place, wanted), result) in zip(cases, results):
            with self.subTest(place=place):
                self.assertIn(wanted, result["contents"]["value"])

    def test_completion_of_forms_keywords_and_closed_names(self):
        text = ':i $Cou\n:i %\n:i endf\n'
        self.write("view_table.qbi", VIEW_TABLE)
        uri = self.uri("c.qbs")
        ask = lambda id, line, ch: request(id, "textDocument/completion",
                                           {"textDocument": {"uri": uri}, "position": {"line": line, "character": ch}})
        out = self.session(opened(uri, '%include "view_table.qbi"\n' + text), ask(1, 1, 7), ask(2, 2, 4), ask(3, 3, 7))
        by_id = {m.get("id"): m for m in out}
        [name] = [i for i in by_id[1]["result"] if i["label"] == "Counter"]
        self.assertEqual(name["insertText"], "Counter$")
        forms = {i["label"]: i.get("insertText") for i in by_id[2]["result"]}
        self.assertEqual(forms["vec3("], "vec3(0.0,0.0,0.0)")
        self.assertIn("i(", forms)
        self.assertEqual([i["label"] for i in by_id[3]["result"]], ["endfunction"])

    def test_table_symbols_and_workspace_symbols_from_disk(self):
        self.write("sub/other.qbs", ':i function $Elsewhere$\n:i endfunction\n')
        self.write("sub/notes.txt", ':i function $NotScript$\n:i endfunction\n')
        _, [symbols, everywhere, some] = self.ask(
            ("textDocument/documentSymbol", {}), ("workspace/symbol", {"query": ""}),
            ("workspace/symbol", {"query": "else"}), root=self.dir.as_uri())
        self.assertEqual([s["name"] for s in symbols], ["Counter"])
        names = {(s["name"], s["location"]["uri"].rsplit("/", 1)[1]) for s in everywhere}
        self.assertEqual(names, {("Counter", "script.qbs"), ("Counter", "view_table.qbi"), ("Elsewhere", "other.qbs")})
        self.assertEqual([s["name"] for s in some], ["Elsewhere"])
