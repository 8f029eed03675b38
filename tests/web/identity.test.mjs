// The WebAssembly module against the native build, in node: the same inputs
// (the bundled examples and the fuzz seeds) through both, and every byte and
// message compared. QBTOOL is the native binary, QBTOOL_WEB the folder of
// `make web`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

import { Tool, hex32 } from '../../web/src/tool.js';
import { decodeText, linesWithTabs, withTabs } from '../../web/src/text.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../..');
const native = process.env.QBTOOL ?? path.join(source, 'build/release/qbtool');
const site = process.env.QBTOOL_WEB ?? path.join(source, 'build/web');
const corpus = path.join(source, 'tests/fuzz/corpus');

async function loadTool() {
  const require = createRequire(import.meta.url);
  const create = require(path.join(site, 'qbtool.js'));
  // Given the bytes, the module does not try to fetch its .wasm (node's fetch
  // takes no file paths).
  const module = await create({ wasmBinary: fs.readFileSync(path.join(site, 'qbtool.wasm')) });
  return new Tool(module);
}
const tool = await loadTool();

// Runs the native tool in a fresh folder holding `files` ({name: bytes});
// returns its status, standard output and the folder.
function runNative(args, files = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qbweb-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  const r = spawnSync(native, args, { cwd: dir });
  return { status: r.status, stdout: r.stdout, dir };
}

const read = (...p) => new Uint8Array(fs.readFileSync(path.join(...p)));
const readIf = (...p) => (fs.existsSync(path.join(...p)) ? read(...p) : null);
const seeds = (kind) => fs.readdirSync(path.join(corpus, kind)).map((n) => ({ name: n, bytes: read(corpus, kind, n) }));

// Structures nested `depth` deep, a string in the deepest of bytes that are
// UTF-8 or not (Latin-1), made by the native compile.
function nestedQb(depth, stringBytes) {
  const text = Buffer.concat([
    Buffer.from('#addx 0x00000001 "a"\n#addx 0x00000002 "b"\n#addx 0x00000003 "c"\n:i $a$ = :s{\n'),
    Buffer.from(':i $b$ = :s{\n'.repeat(depth - 1) + `:i $c$ = %s(${stringBytes.length},"`),
    Buffer.from(stringBytes),
    Buffer.from('")\n' + ':i :s}\n'.repeat(depth)),
  ]);
  const n = runNative(['-c', 'nested.qbs'], { 'nested.qbs': text });
  assert.equal(n.status, 0);
  return read(n.dir, 'nested.qbs.qb');
}

test('decompile: the examples and the seeds, in every mode, as -d prints them; and with the deep tabs apart', () => {
  const inputs = [{ name: 'test.qb', bytes: read(source, 'examples/test.qb') }, ...seeds('decompile')];
  inputs.push({ name: 'deep.qb', bytes: nestedQb(70, [0x63, 0xc3, 0xa9]) }, { name: 'latin.qb', bytes: nestedQb(40, [0x63, 0xe9]) });
  for (const { name, bytes } of inputs) {
    for (const mode of [[], ['-thug1'], ['-debug']]) {
      const n = runNative(['-d', name, ...mode], { [name]: bytes });
      const switches = { thug1: mode[0] === '-thug1', debug: mode[0] === '-debug' };
      const w = tool.decompile(bytes, name, switches);
      const what = `${name} ${mode.join(' ')}`;
      assert.equal(w.status, n.status, what);
      assert.deepEqual(Buffer.from(w.text), n.stdout, what);
      if (n.status === 0) assert.deepEqual(w.table, read(n.dir, `${name}_table.qbi`), what);
      // The page's way: the text without the tabs past 31, which come back
      // as the bytes and as the lines shown.
      const apart = tool.decompile(bytes, name, { ...switches, tabsApart: true });
      // Lines 32 to 70 tabs deep: the 38 that open a structure, the string, the 38 that close one.
      if (name === 'deep.qb') assert.equal(apart.tabRuns.length, 2 * (38 + 1 + 38), what);
      assert.deepEqual(Buffer.from(withTabs(apart.text, apart.tabRuns)), n.stdout, what);
      const shown = decodeText(apart.text);
      assert.equal(shown.encoding, decodeText(n.stdout).encoding, what);
      assert.equal(linesWithTabs(shown.text, apart.tabRuns).join('\n'), decodeText(n.stdout).text, what);
    }
  }
});

test('decompile with name lists, as -n LIST... -d prints it', () => {
  const enc = (t) => new TextEncoder().encode(t);
  // A plain list and a table file; names the file's table lacks, one in neither list.
  const lists = [
    ['a.txt', enc('# mine\nenable_button_cheats\nPRINT\n')],
    ['b_table.qbi', enc('#addx 0x12345678 "print"\n#addx 0x00000001 "Speed"\n')],
  ];
  const script = enc(':i $"enable_button_cheats"$ = $"print"$\n:i $"speed"$ = $"unlisted"$\n:i :end\n');
  const qb = tool.compile(script, 'n.qbs').bytes;
  const inputs = [
    { name: 'n.qb', bytes: qb },
    { name: 'test.qb', bytes: read(source, 'examples/test.qb') },
  ];
  try {
    for (const { name, bytes } of inputs) {
      for (const used of [lists, lists.slice().reverse(), []]) {
        const args = used.flatMap(([listName]) => ['-n', listName]);
        const n = runNative([...args, '-d', name], { ...Object.fromEntries(lists), [name]: bytes });
        tool.setNames(used.map(([, list]) => list));
        const w = tool.decompile(bytes, name);
        const what = `${args.join(' ')} -d ${name}`;
        assert.equal(w.status, n.status, what);
        assert.deepEqual(Buffer.from(w.text), n.stdout, what);
        assert.deepEqual(w.table, read(n.dir, `${name}_table.qbi`), what);
      }
    }
    tool.setNames(lists.map(([, list]) => list));
    const text = decodeText(tool.decompile(qb, 'n.qb').text).text;
    assert.ok(text.includes(':i $"enable_button_cheats"$ = $"PRINT"$\n'), text);
  } finally {
    tool.setNames([]);
  }
});

test('compile: the examples and the seeds, with the table file served from memory, as -c writes them', () => {
  const table = read(source, 'examples/example.qbs_table.qbi');
  const inputs = [{ name: 'example.qbs', bytes: read(source, 'examples/example.qbs') }, ...seeds('compile')];
  // A failing compile: its message and its place.
  inputs.push({ name: 'broken.qbs', bytes: new TextEncoder().encode('script a\n  if\nendscript\n  endif }\n') });
  for (const { name, bytes } of inputs) {
    for (const thug1 of [false, true]) {
      const includes = { 'example.qbs_table.qbi': table };
      const n = runNative(['-c', name, ...(thug1 ? ['-thug1'] : [])], { [name]: bytes, ...includes });
      const w = tool.compile(bytes, name, { thug1, includes });
      const what = `${name} thug1=${thug1}`;
      assert.equal(w.status, n.status, what);
      // A failure's message is the one that names the cause, the last -c prints.
      if (n.status === 0) assert.equal(w.message, asText(n.stdout), what);
      else assert.ok(w.message !== '' && asText(n.stdout).endsWith(w.message), what);
      const expected = n.status === 0 ? read(n.dir, `${name}.qb`) : readIf(n.dir, 'temp.dump');
      if (expected) assert.deepEqual(w.bytes, expected, what);
      if (n.status !== 0) assert.ok(w.stop.length > 0 && w.stop[0].line > 0, what);
    }
  }
});

test('archive: new, put, putx, replace and rm give the bytes -p writes', () => {
  const qb = read(source, 'examples/test.qb');
  const n = runNative(['-p', 'new', 'a.prd'], { 'test.qb': qb, 'b.qb': qb.slice(0, 100) });
  tool.newArchive('a.prd');
  assert.deepEqual(tool.archiveBytes(), read(n.dir, 'a.prd'));
  const steps = [
    [['put', 'a.prd', 'test.qb', 'scripts\\test.qb'], () => tool.putMember('scripts\\test.qb', qb)],
    [['putx', 'a.prd', 'b.qb', 'b.qb'], () => tool.putMember('b.qb', qb.slice(0, 100), { stored: true })],
    [['put', 'a.prd', 'b.qb', 'SCRIPTS/TEST.QB'], () => tool.putMember('SCRIPTS/TEST.QB', qb.slice(0, 100))],
    [['put', 'a.prd', 'b.qb', '../b.qb'], () => tool.putMember('../b.qb', qb.slice(0, 100))],
    [['rm', 'a.prd', 'b.qb'], () => tool.removeMember(tool.list().members.findIndex((m) => Buffer.from(m.name).toString() === 'b.qb'))],
  ];
  for (const [args, step] of steps) {
    const r = spawnSync(native, ['-p', ...args], { cwd: n.dir });
    const w = step();
    const what = args.join(' ');
    assert.equal(w.status, r.status, what);
    assert.equal(w.message, withoutBackup(r.stdout), what);
    assert.deepEqual(tool.archiveBytes(), read(n.dir, 'a.prd'), what);
  }
});

// The page keeps no backup file: the line that says so is left out.
// Messages are read as every text on the page is (web/src/text.js).
const asText = (bytes) => decodeText(bytes).text;
const withoutBackup = (stdout) => asText(stdout).replace(/^Kept the archive .*\n/m, '');

// A record as the game's archives hold them: stored, name and data as given.
function gameRecord(name, data, checksum) {
  const nameBytes = Buffer.from(name + '\0', 'latin1');
  const pad = (4 - (data.length % 4)) % 4;
  const head = Buffer.alloc(16);
  head.writeUInt32LE(data.length, 0);
  head.writeUInt32LE(0, 4);
  head.writeUInt32LE(nameBytes.length, 8);
  head.writeUInt32LE(checksum, 12);
  return Buffer.concat([head, nameBytes, Buffer.from(data), Buffer.alloc(pad)]);
}

test("archive: the page's put and add on a game's archive say and write what -p put does", () => {
  const qb = read(source, 'examples/test.qb');
  const records = [
    gameRecord('scripts\\game\\a.qb', qb.slice(0, 40), tool.checksum('scripts\\game\\a.qb')),
    gameRecord('b.qb', qb.slice(40, 45), tool.checksum('b.qb')),
  ];
  const body = Buffer.concat(records);
  // Another version, and a size field that is not the file's (the game's own archives have both).
  const header = Buffer.alloc(12);
  header.writeUInt32LE(12 + body.length + 64, 0);
  header.writeUInt32LE(0xabcd0002, 4);
  header.writeUInt32LE(records.length, 8);
  const game = new Uint8Array(Buffer.concat([header, body]));
  const long = 'n'.repeat(128);
  // [name, bytes, stored]
  const puts = [
    ['SCRIPTS/GAME/A.QB', qb],
    ['new\\c.qb', qb.slice(0, 100)],
    ['b.qb', qb.slice(0, 7), true],
    ['../up.qb', qb.slice(0, 7)],
    ['con.qb', qb.slice(0, 7)],
    ['/root.qb', qb.slice(0, 7)],
    [long, qb.slice(0, 7)],
  ];
  for (const [name, bytes, stored] of puts) {
    const n = runNative(['-p', stored ? 'putx' : 'put', 'g.prd', 'in.qb', name], { 'g.prd': game, 'in.qb': bytes });
    tool.openArchive(game, 'g.prd');
    const w = tool.putMember(name, bytes, { stored });
    const what = `put ${name}`;
    assert.equal(w.status, n.status, what);
    assert.equal(w.message, withoutBackup(n.stdout), what);
    assert.deepEqual(tool.archiveBytes(), read(n.dir, 'g.prd'), what);
  }

  // The page's Add puts each file under the name it was given, in order, and stops at the first refusal.
  const files = [
    ['x.qb', qb.slice(0, 30)],
    ['scripts\\game\\a.qb', qb.slice(0, 60)],
    [long, qb.slice(0, 7)],
    ['never.qb', qb.slice(0, 7)],
  ];
  const n = runNative([], { 'g.prd': game });
  tool.openArchive(game, 'g.prd');
  let said = '';
  let page = '';
  for (const [name, bytes] of files) {
    fs.writeFileSync(path.join(n.dir, 'in.qb'), bytes);
    const r = spawnSync(native, ['-p', 'put', 'g.prd', 'in.qb', name], { cwd: n.dir });
    const w = tool.putMember(name, bytes);
    said += withoutBackup(r.stdout);
    page += w.message;
    assert.equal(w.status, r.status, `add ${name}`);
    if (r.status !== 0) break;
  }
  assert.equal(page, said);
  assert.deepEqual(tool.archiveBytes(), read(n.dir, 'g.prd'));

  // rm of a member of the game's archive, by its place in the list.
  const r = runNative(['-p', 'rm', 'g.prd', 'b.qb'], { 'g.prd': game });
  const list = tool.openArchive(game, 'g.prd');
  assert.equal(list.sizeMistake, true);
  assert.equal(list.version, 0xabcd0002);
  const w = tool.removeMember(list.members.findIndex((m) => Buffer.from(m.name).toString('latin1') === 'b.qb'));
  assert.equal(w.status, r.status);
  assert.equal(w.message, withoutBackup(r.stdout));
  assert.deepEqual(tool.archiveBytes(), read(r.dir, 'g.prd'));
});

test('apply: a folder goes into the open archive as -p apply puts it, every line but the backup', () => {
  const qb = read(source, 'examples/test.qb');
  const text = read(source, 'examples/example.qbs');
  const table = read(source, 'examples/example.qbs_table.qbi');
  const encode = (t) => new TextEncoder().encode(t);
  // A member replaced under another spelling, texts compiled with their
  // includes from the folder (one a folder up), by-products beside them.
  const good = {
    'mod/SCRIPTS/test.qb': qb.slice(0, 60),
    'mod/scripts/example.qbs': text,
    'mod/scripts/example.qbs_table.qbi': table,
    'mod/scripts/example.qb': qb,
    'mod/scripts/example.qbs.qb': qb,
    'mod/scripts/sub/uses.qbs': encode('%include "../example.qbs_table.qbi"\n'),
    'mod/new.qb': qb.slice(0, 50),
    'mod/temp.dump': qb.slice(0, 10),
  };
  // A text that fails: the run stops with every failure and changes nothing.
  const bad = { ...good, 'mod/scripts/broken.qbs': encode('script a\n  if\nendscript\n  endif }\n') };
  for (const [what, files, status] of [['good', good, 0], ['failing', bad, 1]]) {
    const n = runNative(['-p', 'new', 'a.prd'], { 'test.qb': qb });
    spawnSync(native, ['-p', 'put', 'a.prd', 'test.qb', 'scripts\\test.qb'], { cwd: n.dir });
    const before = read(n.dir, 'a.prd');
    for (const [name, bytes] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(n.dir, name)), { recursive: true });
      fs.writeFileSync(path.join(n.dir, name), bytes);
    }
    const r = spawnSync(native, ['-p', 'apply', 'a.prd', 'mod'], { cwd: n.dir });
    tool.openArchive(before, 'a.prd');
    const w = tool.applyFolder(Object.entries(files).map(([name, data]) => ({ name, data })));
    assert.equal(r.status, status, what);
    assert.equal(w.status, r.status, what);
    assert.equal(w.message, withoutBackup(r.stdout), what);
    assert.deepEqual(tool.archiveBytes(), read(n.dir, 'a.prd'), what);
  }
});

test('archive: the member list is the records as read', () => {
  const qb = read(source, 'examples/test.qb');
  tool.newArchive('l.prd');
  tool.putMember('scripts\\a.qb', qb);
  tool.putMember('b.qb', qb.slice(0, 5), { stored: true });
  const list = tool.list();
  assert.deepEqual(
    list.members.map(({ name, checksum, fsize, csize, compressed, offset, path: where }) => [
      Buffer.from(name).toString('latin1'), hex32(checksum), fsize, csize > 0, compressed, offset, where]),
    [
      ['scripts\\a.qb', hex32(tool.checksum('scripts\\a.qb')), qb.length, true, true, 12, 'scripts/a.qb'],
      ['b.qb', hex32(tool.checksum('b.qb')), 5, false, false, 12 + 16 + 13 + ((list.members[0].csize + 3) & ~3), 'b.qb'],
    ],
  );
  assert.equal(list.countField, 2);
  assert.equal(list.sizeField, tool.archiveBytes().length);
  assert.equal(list.complete, true);
});

test('archive: the seeds list and extract as -p list and -p x do', () => {
  for (const { name, bytes } of [...seeds('archive'), ...seeds('extract')]) {
    const l = runNative(['-p', 'list', 'a.prd'], { 'a.prd': bytes });
    const w = tool.openArchive(bytes, 'a.prd');
    if (w.status !== 0) {
      assert.notEqual(l.status, 0, name);
      continue;
    }
    // -p list prints the checksum's bytes in file order; the page shows it as -k does.
    const lines = w.members.map((m) => {
      const swapped = ((m.checksum & 0xff) << 24) | ((m.checksum & 0xff00) << 8) | ((m.checksum >>> 8) & 0xff00) | (m.checksum >>> 24);
      return `${Buffer.from(m.name).toString('latin1')} ${hex32(swapped)}\n`;
    });
    assert.ok(l.stdout.toString('latin1').startsWith(lines.join('')), name);
    assert.equal(l.status === 0, w.complete, name);

    const x = runNative(['-p', 'x', 'a.prd'], { 'a.prd': bytes });
    w.members.forEach((m, i) => {
      const member = tool.member(i);
      const file = Buffer.from(m.name).toString('latin1').replaceAll('\\', '/');
      const extracted = member.status === 0 ? readIf(x.dir, file) : null;
      if (extracted) assert.deepEqual(member.bytes, extracted, `${name}: ${file}`);
      if (member.status !== 0) assert.ok(asText(x.stdout).includes(member.message), `${name}: ${file}`);
    });
  }
});

test('checksums and the safe-name rule are the command line\'s', () => {
  const names = ['scripts\\game\\menu\\gamemenu_pause.qb', 'A/B.QB', 'x'];
  const k = spawnSync(native, ['-k', ...names]).stdout.toString();
  for (const name of names) assert.ok(k.includes(`#addx ${hex32(tool.checksum(name))} "${name}"`), name);
  for (const bad of ['', '/abs.qb', 'c:x.qb', 'a/../b.qb', 'a/', 'con.qb', 'x'.repeat(128)]) {
    assert.notEqual(tool.nameProblem(bad), null, bad);
  }
  assert.equal(tool.nameProblem('scripts\\a.qb'), null);
});
