// The page's highlighting against the editors': the grammar the page runs
// (web/src/grammar.js over editors/vscode/syntaxes/qbs.tmLanguage.json) and
// VS Code's own TextMate engine must give every character of the shared
// samples the same class.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { classOf, compileGrammar, initialStack, tokenizeLine } from '../../web/src/grammar.js';

const require = createRequire(import.meta.url);
const vsctm = require('vscode-textmate');
const onig = require('vscode-oniguruma');

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const grammarPath = join(root, 'editors', 'vscode', 'syntaxes', 'qbs.tmLanguage.json');

const wasm = readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm'));
await onig.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
const registry = new vsctm.Registry({
  onigLib: Promise.resolve({
    createOnigScanner: (patterns) => new onig.OnigScanner(patterns),
    createOnigString: (s) => new onig.OnigString(s),
  }),
  loadGrammar: async () => vsctm.parseRawGrammar(readFileSync(grammarPath, 'utf8'), grammarPath),
});
const reference = await registry.loadGrammar('source.qbs');
const ours = compileGrammar(JSON.parse(readFileSync(grammarPath, 'utf8')));

// One class per character, line by line: "class@line:col" runs.
function classesBy(tokenize, text) {
  const out = [];
  let stack = null;
  text.split('\n').forEach((line, n) => {
    const r = tokenize(line, stack);
    stack = r.stack;
    for (const t of r.tokens) {
      for (let i = t.start; i < Math.min(t.end, line.length); ++i) out.push(`${n + 1}:${i + 1} ${line[i]} ${classOf(t.scopes)}`);
    }
  });
  return out;
}

const vscode = (line, stack) => {
  const r = reference.tokenizeLine(line, stack ?? vsctm.INITIAL);
  return { tokens: r.tokens.map((t) => ({ start: t.startIndex, end: t.endIndex, scopes: t.scopes })), stack: r.ruleStack };
};
const page = (line, stack) => tokenizeLine(ours, line, stack ?? initialStack);

test('the page classes every character of the samples as VS Code does', () => {
  const fixtures = join(root, 'tests', 'extras', 'fixtures');
  const files = [
    ...readdirSync(fixtures).map((n) => join(fixtures, n)),
    join(root, 'examples', 'example.qbs'),
    join(root, 'examples', 'example.qbs_table.qbi'),
    join(root, 'tests', 'fuzz', 'corpus', 'compile', 'gen1.qbs'),
  ];
  // Lines the compiler refuses, so that the invalid classes are compared too.
  const hostile = [
    '#bogus $a b$ %zz( :q :i $ $[0a1b2c3d]$ $[0a1b]$ select(2b,2, 01 zz) if[3] return[-1]',
    '%i(,7b) %i(-0x10,ff) %f(1) %vec2(1.,2) %s(3,"a\nb" ) %sc(1,"x") %GLOBAL % :u(ab:12) :POS(3) :BREAKTO(2) :end',
    '\t:i $a$->$b$; a.b <= >= -> = + - * / ( ) ~ ` !',
  ].join('\n');
  for (const text of [...files.map((f) => readFileSync(f, 'latin1')), hostile]) {
    assert.deepEqual(classesBy(page, text), classesBy(vscode, text));
  }
});
