// A large archive on the page: 5,000 members made by the native tool, of
// which the table draws only those in sight; the filter picks what
// -p list ARCHIVE PATTERN picks, every column sorts, the folder tree counts,
// and the keyboard walks the whole list. Adding several files at once, and
// uncompressed, writes what -p put and -p putx write; the example archive and
// the first view's steps.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Session, read, source, tool } from './session.mjs';

const session = new Session('qbweb-big-');
let page;

before(async () => {
  await session.start();
  page = session.page;
});

after(() => session.stop());

const count = 5000;

// The folder the native tool packs: 4,990 files in 50 folders two deep, and
// 10 beside them; sizes and contents vary, so that every column sorts apart.
function makeBig() {
  const dir = session.freshDir('big');
  const files = [];
  for (let i = 0; i < count; ++i) {
    const sub = i < count - 10 ? path.join('Scripts', `a${i % 10}`, `b${Math.floor(i / 10) % 5}`) : '';
    fs.mkdirSync(path.join(dir, 'big', sub), { recursive: true });
    const body = `${'ab'.repeat((i * 7919) % 61)}${i}${'x'.repeat(i % 13)}\n`;
    files.push(path.join(sub, `f${i}.txt`));
    fs.writeFileSync(path.join(dir, 'big', sub, `f${i}.txt`), body);
  }
  assert.equal(tool(dir, 'big').status, 0);
  return dir;
}

// -p list --long: {fsize, packed, fileOrder, checksum, name} a member, in the archive's order.
function nativeList(dir, archive, ...patterns) {
  const out = tool(dir, '-p', 'list', '--long', archive, ...patterns).stdout.toString('latin1');
  return out
    .split('\n')
    .filter((l) => /^\s*\d/.test(l))
    .map((l) => {
      const [fsize, packed, , fileOrder, checksum, name] = l.trim().split(/\s+/);
      return { fsize: Number(fsize), packed: Number(packed), fileOrder, checksum, name };
    });
}

const drawnRows = () =>
  page.$$eval('#members tbody tr[data-index]', (trs) =>
    trs.map((tr) => ({ position: Number(tr.dataset.position), cells: [...tr.cells].map((c) => c.textContent) })),
  );
const rowCount = () => page.$eval('#members', (t) => Number(t.getAttribute('aria-rowcount')) - 1);

async function filter(pattern) {
  await page.$eval('#member-filter', (e, p) => {
    e.value = p;
    e.dispatchEvent(new Event('input'));
  }, pattern);
  // The core's answer comes back from the worker, without a busy status.
  await page.waitForFunction((p) => document.getElementById('members').dataset.filter === p, { timeout: 30000 }, pattern);
}

test('the first view says what to do, with a link to the help', async () => {
  const steps = await page.$$eval('#first-steps li', (lis) => lis.map((li) => li.textContent));
  for (const [i, words] of ['Open an archive', 'Edit a member', 'Put it back', 'Download'].entries()) {
    assert.ok(steps[i].startsWith(words), `step ${i + 1}: ${steps[i]}`);
  }
  const target = await page.$eval('#help-link', (a) => a.getAttribute('href'));
  assert.equal(await page.$eval(target, (e) => e.querySelector('h2').textContent), 'How this page works');
});

test('the example archive opens', async () => {
  await page.click('.example[data-file="examples/example.prd"]');
  await session.waitStatus('example.prd: 3 members.');
  const names = (await drawnRows()).map((r) => r.cells[0]);
  assert.deepEqual(names, ['scripts\\test.qb', 'scripts\\example.qb', 'scripts\\example.qbs']);
});

test('5,000 members: rows drawn, filter, sort, folders and the keyboard', async () => {
  const dir = makeBig();
  const all = nativeList(dir, 'big.pre');
  assert.equal(all.length, count);
  await session.openFiles(path.join(dir, 'big.pre'));
  await session.waitStatus(`big.pre: ${count} members.`);

  // Only the rows in sight are drawn, each with its place among all.
  let rows = await drawnRows();
  assert.ok(rows.length > 5 && rows.length < 100, `${rows.length} rows drawn`);
  assert.equal(await rowCount(), count);
  assert.deepEqual(
    await page.$$eval('#members tbody tr[data-index]', (trs) => trs.slice(0, 3).map((tr) => tr.getAttribute('aria-rowindex'))),
    ['2', '3', '4'],
  );

  // The filter picks what -p list picks with the same name or pattern.
  for (const pattern of ['scripts/a3/b1/f1?3.txt', 'SCRIPTS\\A7\\**', '**9.txt', '*.txt', 'SCRIPTS\\A0\\B2\\F1020.TXT', 'nothing*']) {
    const expected = nativeList(dir, 'big.pre', pattern).map((m) => m.name);
    await filter(pattern);
    assert.equal(await rowCount(), expected.length, pattern);
    const shown = (await drawnRows()).map((r) => r.cells[0]);
    assert.deepEqual(shown, expected.slice(0, shown.length), pattern);
  }
  await filter('');
  assert.equal(await rowCount(), count);

  // Each column sorts: the rows drawn first are the native list's, sorted the same way.
  const rate = (m) => (m.packed === m.fsize ? Infinity : m.packed / m.fsize);
  const keys = {
    name: (m) => m.name.toLowerCase(),
    checksum: (m) => Number(m.checksum),
    size: (m) => m.fsize,
    packed: (m) => m.packed,
    ratio: rate,
  };
  for (const [key, of] of Object.entries(keys)) {
    await page.click(`button.sort[data-key="${key}"]`);
    const indexed = all.map((m, i) => [of(m), i]);
    indexed.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] - b[1]));
    const shown = (await drawnRows()).map((r) => r.cells[0]);
    // Ratios the page rounds may tie where the native sizes do not: those compare by value.
    if (key === 'ratio') {
      const ratios = (await drawnRows()).map((r) => parseFloat(r.cells[4]));
      assert.deepEqual(ratios, [...ratios].sort((a, b) => a - b), key);
    } else {
      assert.deepEqual(shown, indexed.slice(0, shown.length).map(([, i]) => all[i].name), key);
    }
    assert.equal(await page.$eval(`button.sort[data-key="${key}"]`, (b) => b.parentElement.getAttribute('aria-sort')), 'ascending');
  }
  // Again: the other way; the keyboard works the heading.
  await page.focus('button.sort[data-key="size"]');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('button.sort[data-key="size"]', (b) => b.parentElement.getAttribute('aria-sort')), 'descending');
  const biggest = Math.max(...all.map((m) => m.fsize));
  assert.equal(Number((await drawnRows())[0].cells[2]), biggest);

  // The checksum column as -k prints it, or in file order as -p list prints it.
  await page.click('button.sort[data-key="name"]');
  const first = (await drawnRows())[0].cells;
  const native = all.find((m) => m.name === first[0]);
  assert.equal(first[1], native.checksum);
  await page.select('#checksum-order', 'file');
  assert.equal((await drawnRows())[0].cells[1], native.fileOrder);
  await page.select('#checksum-order', 'value');

  // The folder tree: each folder with the members in it and below it; one chosen filters.
  const counts = new Map([['', count]]);
  for (const m of all) {
    const pieces = m.name.toLowerCase().split('\\').slice(0, -1);
    for (let k = 1; k <= pieces.length; ++k) {
      const key = `${pieces.slice(0, k).join('/')}/`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  const tree = await page.$$eval('#folders button.folder', (bs) =>
    bs.map((b) => [b.dataset.folder, Number(b.textContent.match(/\((\d+)\)$/)[1])]),
  );
  assert.deepEqual(new Map(tree), counts);
  await page.click('#folders button.folder[data-folder="scripts/a3/b1/"]');
  assert.equal(await rowCount(), 100);
  for (const r of await drawnRows()) assert.ok(r.cells[0].startsWith('Scripts\\a3\\b1\\'), r.cells[0]);
  await page.click('#folders button.folder[data-folder=""]');
  assert.equal(await rowCount(), count);

  // The keyboard through the whole list, sorted by name: the rows it lands on are drawn, and few others.
  const byName = [...all].sort((a, b) => (a.name.toLowerCase() < b.name.toLowerCase() ? -1 : 1)).map((m) => m.name);
  await page.focus('#members tbody tr[data-position="0"]');
  const focused = () =>
    page.evaluate(() => {
      const tr = document.activeElement.closest('tr');
      return { position: Number(tr.dataset.position), name: tr.cells[0].textContent, rowindex: tr.getAttribute('aria-rowindex') };
    });
  await page.keyboard.press('End');
  assert.deepEqual(await focused(), { position: count - 1, name: byName[count - 1], rowindex: String(count + 1) });
  rows = await drawnRows();
  assert.ok(rows.length < 100, `${rows.length} rows drawn at the end`);
  await page.keyboard.press('PageUp');
  const up = await focused();
  assert.ok(up.position < count - 1 && up.position > count - 100, `Page Up to ${up.position}`);
  assert.equal(up.name, byName[up.position]);
  await page.keyboard.press('Home');
  for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  assert.deepEqual(await focused(), { position: 2, name: byName[2], rowindex: '4' });
  await page.keyboard.press('PageDown');
  const down = await focused();
  assert.ok(down.position > 2, `Page Down to ${down.position}`);
  assert.equal(down.name, byName[down.position]);
});

test('several files added at once, and one uncompressed, as -p put and -p putx write them', async () => {
  const dir = session.freshDir('add');
  fs.copyFileSync(path.join(source, 'examples/test.qb'), path.join(dir, 'test.qb'));
  fs.copyFileSync(path.join(source, 'examples/example.qbs'), path.join(dir, 'example.qbs'));
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'a note, stored as it is\n'.repeat(20));
  tool(dir, '-p', 'new', 'a.prd');
  await session.openFiles(path.join(dir, 'a.prd'));
  await page.waitForFunction(() => document.getElementById('archive-title').textContent.startsWith('a.prd: 0 members'));
  fs.copyFileSync(path.join(dir, 'a.prd'), path.join(dir, 'native.prd'));

  // Two files in one pick: the second's name edited.
  await (await page.$('#add-file')).uploadFile(path.join(dir, 'test.qb'), path.join(dir, 'example.qbs'));
  await page.waitForFunction(() => !document.getElementById('add-button').disabled);
  assert.equal(await page.$eval('#add-name', (e) => e.value), 'test.qb');
  const second = await page.$('#add-more input');
  await second.click({ clickCount: 3 });
  await page.keyboard.type('scripts\\example.qbs');
  await page.waitForFunction(() => !document.getElementById('add-button').disabled);
  await page.click('#add-button');
  await session.idle();
  tool(dir, '-p', 'put', 'native.prd', 'test.qb', 'test.qb');
  tool(dir, '-p', 'put', 'native.prd', 'example.qbs', 'scripts\\example.qbs');
  assert.deepEqual((await session.downloadBy('#download-archive')).bytes, read(dir, 'native.prd'));

  // Uncompressed, as putx.
  await page.click('#add-stored');
  await (await page.$('#add-file')).uploadFile(path.join(dir, 'notes.txt'));
  await page.waitForFunction(() => !document.getElementById('add-button').disabled);
  await page.click('#add-button');
  await session.idle();
  assert.equal(tool(dir, '-p', 'putx', 'native.prd', 'notes.txt', 'notes.txt').status, 0);
  const got = (await session.downloadBy('#download-archive')).bytes;
  assert.deepEqual(got, read(dir, 'native.prd'));
  assert.equal((await session.memberRow('notes.txt')).cells[4], 'stored');
});
