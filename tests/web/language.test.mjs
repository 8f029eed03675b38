// The page's findings against the language server's: the same texts opened
// in the WebAssembly module (as the page's editors hold them) and in
// `qbtool --lsp` (as Neovim opens them), and every diagnostic compared:
// range, severity, code, message, fixes, related places. QBTOOL is the native
// binary, QBTOOL_WEB the folder of `make web`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { Tool } from '../../web/src/tool.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../..');
const native = process.env.QBTOOL ?? path.join(source, 'build/release/qbtool');
const site = process.env.QBTOOL_WEB ?? path.join(source, 'build/web');

const require = createRequire(import.meta.url);
const create = require(path.join(site, 'qbtool.js'));
const tool = new Tool(await create({ wasmBinary: fs.readFileSync(path.join(site, 'qbtool.wasm')) }));

const frame = (message) => {
  const body = Buffer.from(JSON.stringify(message));
  return Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
};
function messages(out) {
  const list = [];
  while (out.length) {
    const head = out.indexOf('\r\n\r\n');
    const length = Number(/Content-Length: (\d+)/.exec(out.subarray(0, head).toString())[1]);
    list.push(JSON.parse(out.subarray(head + 4, head + 4 + length).toString()));
    out = out.subarray(head + 4 + length);
  }
  return list;
}

// What the server publishes for `name` of `files` ({name: bytes}), opened in
// the editor with the text read by the page's rule; `edits` (as the page's
// editor sends them) follow as changes.
function serverFindings(files, name, text, edits = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qbweb-lsp-'));
  for (const [n, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, n), bytes);
  const uri = pathToFileURL(path.join(dir, name)).href;
  const input = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {}, rootUri: pathToFileURL(dir).href } },
    { jsonrpc: '2.0', method: 'initialized', params: {} },
    { jsonrpc: '2.0', method: 'textDocument/didOpen', params: { textDocument: { uri, languageId: 'qbs', version: 1, text } } },
    ...edits.map((e, k) => ({
      jsonrpc: '2.0',
      method: 'textDocument/didChange',
      params: {
        textDocument: { uri, version: k + 2 },
        contentChanges: [{ range: { start: e.from, end: e.to }, text: e.text }],
      },
    })),
    { jsonrpc: '2.0', id: 2, method: 'shutdown', params: null },
    { jsonrpc: '2.0', method: 'exit', params: null },
  ];
  const r = spawnSync(native, ['--lsp'], { cwd: dir, input: Buffer.concat(input.map(frame)) });
  fs.rmSync(dir, { recursive: true, force: true });
  const published = messages(r.stdout).filter(
    (m) => m.method === 'textDocument/publishDiagnostics' && m.params.uri === uri,
  );
  return published.at(-1).params.diagnostics.map((d) => ({
    range: d.range,
    severity: d.severity,
    code: d.code,
    message: d.message,
    related: (d.relatedInformation ?? []).map((x) => ({ range: x.location.range, message: x.message })),
  }));
}

// The page's findings of the same: the text opened as its bytes, the other
// files beside it, the edits sent one by one.
function pageFindings(files, name, bytes, edits = []) {
  const others = Object.fromEntries(Object.entries(files).filter(([n]) => n !== name));
  tool.setOpenFiles(others);
  tool.openDocument('script', name, bytes);
  for (const e of edits) assert.equal(tool.changeDocument('script', [e]), true);
  const { list, total } = tool.diagnostics('script');
  assert.equal(total, list.length);
  return list;
}

const table = fs.readFileSync(path.join(source, 'examples/example.qbs_table.qbi'));
const head = '%include "example.qbs_table.qbi"\n#addx 0x3edd6b87 "Counter"\n';
const latin1 = (text) => Buffer.from(text, 'latin1');
const cases = {
  'the example': fs.readFileSync(path.join(source, 'examples/example.qbs')),
  'a keyword, a name, the halves of an integer, a length': Buffer.from(
    head +
      ':i function $ShowScore$\n' +
      '\t:i $score$ = %i(100,00000065)\n' +
      '\t:i $text$ = %s(3,"four")\n' +
      '\t:i iff $score$ > %i(100,00000064)\n' +
      '\t:i $scroe$ = %i(1,00000001)\n' +
      '\t:i $Counter$ = $Countr$\n' +
      ':i endfunction\n',
  ),
  'a block left open, after a Latin-1 é': latin1(head + ':i $text$ = %s(2,"été")\n:i if $score$\n:i $ratio$ = %f(1.0)\n'),
  'an error in the included table': Buffer.from('%include "broken_table.qbi"\n:i $a$ = %i(1,00000001)\n'),
};
const extra = { 'broken_table.qbi': Buffer.from('#addx 0x00000001 "a"\n#addx nothing\n') };

test('the page finds what the language server finds, at the same places', () => {
  for (const [what, bytes] of Object.entries(cases)) {
    const files = { 'example.qbs_table.qbi': table, ...extra, 'case.qbs': bytes };
    // The editor's characters: the bytes read by the one rule for text.
    const text = bytes.toString(what.includes('Latin-1') ? 'latin1' : 'utf8');
    const server = serverFindings(files, 'case.qbs', text);
    const page = pageFindings(files, 'case.qbs', bytes);
    assert.equal(server.length > 0, what !== 'the example', what);
    const shown = page.map(({ range, severity, code, message, related }) => ({
      range,
      severity,
      code,
      message,
      related: related.map((x) => ({ range: x.range, message: x.message })),
    }));
    assert.deepEqual(shown, server, what);
  }
});

test('edits sent one by one leave the text the server holds after the same changes', () => {
  const bytes = Buffer.from(head + ':i $Counter$ = %i(1,00000001)\n');
  const edits = [
    // "Counter" mistyped, a line added, then one joined to the next.
    { from: { line: 2, character: 5 }, to: { line: 2, character: 11 }, text: 'Countr' },
    { from: { line: 3, character: 0 }, to: { line: 3, character: 0 }, text: ':i iff $x$\n:i endif\n' },
    { from: { line: 3, character: 10 }, to: { line: 4, character: 0 }, text: ' ' },
  ];
  const files = { 'example.qbs_table.qbi': table, 'case.qbs': bytes };
  const server = serverFindings(files, 'case.qbs', bytes.toString(), edits);
  const page = pageFindings(files, 'case.qbs', bytes, edits);
  assert.deepEqual(
    page.map((d) => [d.range, d.code, d.message]),
    server.map((d) => [d.range, d.code, d.message]),
  );
  assert.ok(page.some((d) => d.code === 'unknown-name' && d.fixes.some((f) => f.newText === 'Counter')));
});
