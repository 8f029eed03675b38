"""The language server as a whole process: frames in on standard input, answers
out on standard output, until exit or the end of the input."""

import json
import queue
import re
import subprocess
import threading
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
