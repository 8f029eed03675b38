// Tokenises script text with the TextMate engine that VS Code uses and checks
// the scopes the grammar gives: a table of snippets, then whole files (our
// fixtures and the bundled examples), which must come out without a single
// character the grammar calls invalid or leaves unscoped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const vsctm = require('vscode-textmate');
const onig = require('vscode-oniguruma');

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const grammarPath = join(root, 'editors', 'vscode', 'syntaxes', 'qbs.tmLanguage.json');

const wasm = readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm'));
await onig.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));

// The JSON grammar (VS Code) and the property list made from it (TextMate,
// Sublime Text) are both loaded and must tokenise alike.
async function loadGrammar(path) {
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new onig.OnigScanner(patterns),
      createOnigString: (s) => new onig.OnigString(s),
    }),
    loadGrammar: async (scopeName) =>
      scopeName === 'source.qbs' ? vsctm.parseRawGrammar(readFileSync(path, 'utf8'), path) : null,
  });
  return registry.loadGrammar('source.qbs');
}
const grammar = await loadGrammar(grammarPath);
const plistGrammar = await loadGrammar(join(root, 'editors', 'textmate', 'QBScript.tmLanguage'));

// Returns one entry per token: { line, start, end, text, scopes }.
function tokenize(text, g = grammar) {
  const out = [];
  let stack = vsctm.INITIAL;
  text.split('\n').forEach((line, n) => {
    const r = g.tokenizeLine(line, stack);
    for (const t of r.tokens) {
      out.push({ line: n, start: t.startIndex, end: t.endIndex, text: line.slice(t.startIndex, t.endIndex), scopes: t.scopes });
    }
    stack = r.ruleStack;
  });
  return out;
}

// Every token that overlaps the first occurrence of `needle` (after `from`, if
// given) must carry `scope`.
function assertScope(text, tokens, needle, scope, from) {
  const lines = text.split('\n');
  let start = 0;
  if (from !== undefined) start = text.indexOf(from) + from.length;
  const at = text.indexOf(needle, start);
  assert.notEqual(at, -1, `"${needle}" not in snippet`);
  // turn the absolute offset into line/column
  let line = 0;
  let col = at;
  while (col > lines[line].length) {
    col -= lines[line].length + 1;
    line += 1;
  }
  const end = col + needle.length;
  const hit = tokens.filter((t) => t.line === line && t.end > col && t.start < end);
  assert.ok(hit.length > 0, `no token for "${needle}"`);
  for (const t of hit) {
    assert.ok(t.scopes.includes(scope), `"${t.text}" in "${needle}" has ${t.scopes.join(' ')}, wanted ${scope}`);
  }
}

// [snippet, [needle, scope, (optional) search after this text] ...]
const cases = [
  ['#/ a comment with $x$ and :i', [['#/', 'punctuation.definition.comment.qbs'], ['$x$', 'comment.line.qbs'], [':i', 'comment.line.qbs']]],
  ['#addx 0x11111111 "Test"', [
    ['addx', 'keyword.control.directive.addx.qbs'],
    ['0x11111111', 'constant.numeric.hex.checksum.qbs'],
    ['Test', 'entity.name.variable.qbs'],
    ['"Test"', 'string.quoted.double.qbs'],
  ]],
  ['%include "test.qb_table.qbi"   #/ Table file', [
    ['%include', 'meta.directive.include.qbs'],
    ['include', 'keyword.control.directive.include.qbs'],
    ['"test.qb_table.qbi"', 'string.quoted.double.include.qbs'],
    ['#/ Table file', 'comment.line.qbs'],
  ]],
  [':i function $Test$', [[':i', 'keyword.other.line-marker.qbs'], ['function', 'keyword.control.function.qbs'], ['$Test$', 'variable.other.name.qbs']]],
  [':i endfunction', [['endfunction', 'keyword.control.function.qbs']]],
  [':u(02:0000001a) $ x $', [
    [':u(02:0000001a)', 'keyword.other.line-marker.raw.qbs'],
    ['0000001a', 'constant.numeric.hex.qbs'],
    ['$ x $', 'variable.other.name.qbs'],
  ]],
  [':i $[12345678]$ = $pa\\th_2$ + $ [ABCDEF01] $', [
    ['$[12345678]$', 'variable.other.name.checksum.qbs'],
    ['12345678', 'constant.numeric.hex.checksum.qbs'],
    ['$ [ABCDEF01] $', 'variable.other.name.checksum.qbs'],
    ['$pa\\th_2$', 'variable.other.name.qbs'],
  ]],
  // a name by its text: any bytes but a double quote; no table line needed
  [':i $"Print"$ = $ "two words\\x" $', [
    ['$"Print"$', 'variable.other.name.text.qbs'],
    ['"', 'punctuation.definition.string.begin.qbs'],
    ['$ "two words\\x" $', 'variable.other.name.text.qbs'],
  ]],
  [':i $"Print = %i(1,00000001)', [['$', 'invalid.illegal.stray-dollar.qbs'], ['"', 'invalid.illegal.character.qbs']]],
  [':i $x$ = %i(5,00000005) %i(,7b) %i(-1,0)', [
    ['%i(5,00000005)', 'meta.literal.integer.qbs'],
    ['i', 'keyword.other.integer.qbs', '%'],
    ['5', 'constant.numeric.integer.decimal.qbs', '('],
    ['00000005', 'constant.numeric.integer.hex.qbs'],
    ['7b', 'constant.numeric.integer.hex.qbs'],
    ['-1', 'constant.numeric.integer.decimal.qbs'],
    ['=', 'keyword.operator.assignment.qbs'],
  ]],
  ['%f(-1.500000) %f(.5) %f(5.)', [
    ['f', 'keyword.other.float.qbs', '%'],
    ['-1.500000', 'constant.numeric.float.qbs'],
    ['.5', 'constant.numeric.float.qbs'],
    ['5.', 'constant.numeric.float.qbs'],
  ]],
  ['%vec2(1.000000,-0.500000) %vec3(1.0,2.0, 3.0)', [
    ['%vec2(1.000000,-0.500000)', 'meta.literal.vector.qbs'],
    ['vec2', 'keyword.other.vector.qbs'],
    ['-0.500000', 'constant.numeric.float.qbs'],
    ['vec3', 'keyword.other.vector.qbs'],
    ['3.0', 'constant.numeric.float.qbs'],
  ]],
  ['%s(2,"hi") %sc(5,"a (b)")', [
    ['%s(2,"hi")', 'meta.literal.string.qbs'],
    ['s', 'keyword.other.string.qbs', '%'],
    ['2', 'constant.numeric.integer.length.qbs'],
    ['"hi"', 'string.quoted.double.qbs'],
    ['sc', 'keyword.other.local-string.qbs'],
    ['"a (b)"', 'string.quoted.double.qbs'],
  ]],
  // a string may hold a line feed; the text after it is read normally again
  ['%s(12,"two\nlines )here") :i $x$', [
    ['lines )here', 'string.quoted.double.qbs'],
    [':i', 'keyword.other.line-marker.qbs', 'here")'],
    ['$x$', 'variable.other.name.qbs'],
  ]],
  ['$x$ = %GLOBAL%.$y$', [['%GLOBAL%', 'constant.language.global.qbs'], ['.', 'keyword.operator.accessor.qbs']]],
  [':s{$x$ = :a{:a}:s}', [
    [':s{', 'keyword.other.struct.begin.qbs'],
    [':s}', 'keyword.other.struct.end.qbs'],
    [':a{', 'keyword.other.array.begin.qbs'],
    [':a}', 'keyword.other.array.end.qbs'],
  ]],
  [':i if $a$ :i else :i endif :i doIf :i doElse :i endif', [
    ['if', 'keyword.control.conditional.qbs'],
    ['else', 'keyword.control.conditional.qbs'],
    ['endif', 'keyword.control.conditional.qbs'],
    ['doIf', 'keyword.control.conditional.qbs'],
    ['doElse', 'keyword.control.conditional.qbs'],
  ]],
  [':i while :i continue :i loop_to ', [
    ['while', 'keyword.control.loop.qbs'],
    ['continue', 'keyword.control.loop.qbs'],
    ['loop_to', 'keyword.control.loop.qbs'],
  ]],
  [':i switch $a$ :i case %i(1,00000001) :i endcase :i default :i end_switch', [
    ['switch', 'keyword.control.switch.qbs'],
    ['case', 'keyword.control.switch.qbs'],
    ['endcase', 'keyword.control.switch.qbs'],
    ['default', 'keyword.control.switch.qbs'],
    ['end_switch', 'keyword.control.switch.qbs'],
  ]],
  [':i return :i call $Print$ arguments $a$', [
    ['return', 'keyword.control.return.qbs'],
    ['call', 'keyword.other.call.qbs'],
    ['arguments', 'keyword.other.call.qbs'],
  ]],
  [':i NOT $a$ AND $b$ OR $c$ isNull', [
    ['NOT', 'keyword.operator.logical.qbs'],
    ['AND', 'keyword.operator.logical.qbs'],
    ['OR', 'keyword.operator.logical.qbs'],
    ['isNull', 'keyword.operator.isnull.qbs'],
  ]],
  ['$a$ -> $b$ - $c$ + $d$ * $e$ / $f$ < $g$ > $h$ ; ( $i$ )', [
    ['->', 'keyword.operator.arrow.qbs'],
    ['-', 'keyword.operator.arithmetic.qbs', '$b$ '],
    ['+', 'keyword.operator.arithmetic.qbs'],
    ['*', 'keyword.operator.arithmetic.qbs'],
    ['/', 'keyword.operator.arithmetic.qbs'],
    ['<', 'keyword.operator.comparison.qbs'],
    ['>', 'keyword.operator.comparison.qbs', '<'],
    [';', 'punctuation.terminator.statement.qbs'],
    ['(', 'punctuation.section.parens.begin.qbs'],
    [')', 'punctuation.section.parens.end.qbs'],
  ]],
  // labels and jumps as the decompiler writes them
  [':i loop_to  :POS(0) \n\t:BREAKTO(0)\n:i select(2f,2, 01 00 02 00) :OFFSET(0):OFFSET(12)', [
    [':POS(0)', 'entity.name.label.qbs'],
    ['0', 'constant.numeric.label.qbs', 'POS('],
    ['BREAKTO', 'keyword.control.jump.breakto.qbs'],
    [':BREAKTO(0)', 'meta.jump.qbs'],
    ['select', 'keyword.control.select.qbs'],
    ['2f', 'constant.numeric.hex.opcode.qbs'],
    ['2', 'constant.numeric.integer.count.qbs', '2f,'],
    ['01 00 02 00', 'meta.select.qbs'],
    ['02', 'constant.numeric.hex.qbs'],
    ['OFFSET', 'keyword.control.jump.offset.qbs'],
    ['12', 'constant.numeric.label.qbs'],
  ]],
  ['select(2f,0,) :i :end', [['select(2f,0,)', 'meta.select.qbs'], [':end', 'keyword.control.end.qbs']]],
  // -debug numbering does not compile back
  [':i if[1] $x$ :i return[1]', [
    ['if', 'keyword.control.conditional.qbs'],
    ['[1]', 'invalid.deprecated.debug-number.qbs'],
    ['return', 'keyword.control.return.qbs'],
  ]],
  // keywords match the front of a longer word, as the compiler reads them
  [':i ANDOR returned', [
    ['AND', 'keyword.operator.logical.qbs'],
    ['OR', 'keyword.operator.logical.qbs'],
    ['return', 'keyword.control.return.qbs'],
    ['ed', 'invalid.illegal.word.qbs'],
  ]],
  // what the compiler stops at stands out
  [':i $x = 12 Print "text"', [
    ['$', 'invalid.illegal.stray-dollar.qbs'],
    ['x', 'invalid.illegal.word.qbs'],
    ['12', 'invalid.illegal.word.qbs'],
    ['Print', 'invalid.illegal.word.qbs'],
    ['"', 'invalid.illegal.character.qbs'],
  ]],
  ['%I(1,1) %f(1) %i(123) %include', [
    ['%I', 'invalid.illegal.percent.qbs'],
    ['%f', 'invalid.illegal.percent.qbs'],
    ['%i', 'invalid.illegal.percent.qbs'],
    ['%include', 'invalid.illegal.percent.qbs'],
  ]],
  // a bracket form that is not exactly 8 hex digits does not compile
  [':i $[1234567]$', [['$', 'invalid.illegal.stray-dollar.qbs']]],
  [':x :i{ :POS(-1) #define', [
    [':x', 'invalid.illegal.colon-command.qbs'],
    [':i{', 'invalid.illegal.colon-combo.qbs'],
    [':P', 'invalid.illegal.colon-command.qbs'],
    ['#define', 'invalid.illegal.directive.qbs'],
  ]],
];

test('snippets get their scopes', () => {
  for (const [text, checks] of cases) {
    const tokens = tokenize(text);
    for (const [needle, scope, from] of checks) assertScope(text, tokens, needle, scope, from);
  }
});

test('the property list tokenises like the JSON grammar', () => {
  const texts = cases.map(([text]) => text);
  texts.push(readFileSync(join(here, 'fixtures', 'sample.qbs'), 'latin1'));
  for (const text of texts) assert.deepEqual(tokenize(text, plistGrammar), tokenize(text));
});

// Whole files: the bundled examples (when present) and our fixtures are
// compilable script text, so nothing in them may be marked invalid, every
// visible character must carry a scope of its own, and each ":i" line marker
// must be recognised.
function scriptFiles() {
  const files = [];
  for (const dir of [join(root, 'examples'), join(here, 'fixtures')]) {
    if (!existsSync(dir)) continue;
    for (const f of readdirSync(dir).sort()) {
      if (f.endsWith('.qbs') || f.endsWith('.qbi')) files.push(join(dir, f));
    }
  }
  return files;
}

test('example scripts tokenise cleanly', () => {
  const files = scriptFiles();
  assert.ok(files.some((f) => f.includes(join('fixtures', 'sample.qbs'))), 'fixture missing');
  for (const file of files) {
    const text = readFileSync(file, 'latin1');
    let markers = 0;
    for (const t of tokenize(text)) {
      const where = `${file}:${t.line + 1}:${t.start + 1} "${t.text}"`;
      assert.ok(!t.scopes.some((s) => s.startsWith('invalid.')), `${where} is marked ${t.scopes.join(' ')}`);
      if (t.text.trim() !== '') assert.ok(t.scopes.length > 1, `${where} has no scope`);
      if (t.text === ':i') {
        assert.ok(t.scopes.includes('keyword.other.line-marker.qbs'), where);
        markers += 1;
      }
    }
    if (file.endsWith('.qbs')) assert.ok(markers > 0, `${file}: no line markers found`);
  }
});

test('manifest wires the grammar to .qbs and .qbi', () => {
  const manifest = JSON.parse(readFileSync(join(root, 'editors', 'vscode', 'package.json'), 'utf8'));
  const langs = manifest.contributes.languages;
  const exts = langs.flatMap((l) => l.extensions);
  assert.ok(exts.includes('.qbs') && exts.includes('.qbi'));
  const [g] = manifest.contributes.grammars;
  assert.equal(g.scopeName, 'source.qbs');
  assert.ok(langs.some((l) => l.id === g.language));
  assert.ok(existsSync(join(root, 'editors', 'vscode', g.path)));
  for (const l of langs) if (l.configuration) assert.ok(existsSync(join(root, 'editors', 'vscode', l.configuration)));
});
