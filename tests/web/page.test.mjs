// The page in Debian's Chromium, headless, served by `python3 -m http.server`
// from the folder `make web` lays out: the examples and an archive made by the
// native tool go in through the picker (and once by a drop), and every file
// the page downloads is compared byte for byte with what the native tool
// writes from the same input. QBTOOL is the native binary, QBTOOL_WEB the site.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Session, read, source, tool } from './session.mjs';

const corpus = path.join(source, 'tests/fuzz/corpus');

const session = new Session('qbweb-page-');
const work = session.work;
let page;

const freshDir = (name) => session.freshDir(name);
const statusText = () => session.statusText();
const waitStatus = (text) => session.waitStatus(text);
const idle = () => session.idle();
const downloadBy = (selector) => session.downloadBy(selector);
const openFiles = (...files) => session.openFiles(...files);
const replaceLine = (line, text) => session.replaceLine(line, text);
const memberRow = (name) => session.memberRow(name);

before(async () => {
  await session.start();
  page = session.page;
});

after(() => session.stop());

test('the example QB file: the text, the table file, -debug, and a compile back to the same bytes', async () => {
  const dir = freshDir('example-qb');
  fs.copyFileSync(path.join(source, 'examples/test.qb'), path.join(dir, 'test.qb'));
  const text = tool(dir, '-d', 'test.qb');
  fs.writeFileSync(path.join(dir, 'test.qbs'), text.stdout);
  tool(dir, '-c', 'test.qbs');

  await page.click('button.example[data-file="examples/test.qb"]');
  await waitStatus('test.qb: decompiled');
  assert.deepEqual((await downloadBy('#download-text')).bytes, text.stdout);
  assert.deepEqual((await downloadBy('#download-table')).bytes, read(dir, 'test.qb_table.qbi'));
  await page.click('#compile');
  await waitStatus('compiled');
  const qb = await downloadBy('#download-qb');
  assert.equal(qb.name, 'test.qb');
  assert.deepEqual(qb.bytes, read(dir, 'test.qbs.qb'));

  // -debug reads the file again and numbers the levels.
  await page.click('#debug');
  await waitStatus('test.qb: decompiled');
  assert.deepEqual((await downloadBy('#download-text')).bytes, tool(dir, '-d', 'test.qb', '-debug').stdout);
  await page.click('#debug');
  await waitStatus('test.qb: decompiled');
});

test('the example script: a compile with its table file from memory, and a failing one shown at its line', async () => {
  const dir = freshDir('example-qbs');
  for (const f of ['example.qbs', 'example.qbs_table.qbi']) fs.copyFileSync(path.join(source, 'examples', f), path.join(dir, f));
  tool(dir, '-c', 'example.qbs');

  await page.click('button.example[data-file="examples/example.qbs"]');
  await idle();
  await page.click('#compile');
  await waitStatus('compiled');
  const qb = await downloadBy('#download-qb');
  assert.equal(qb.name, 'example.qbs.qb');
  assert.deepEqual(qb.bytes, read(dir, 'example.qbs.qb'));

  // Line 6 broken: the message is -c's, and it sits at line 6.
  const lines = read(dir, 'example.qbs').toString('latin1').split('\n');
  lines[5] = '\t:i $x$ = %q(1)';
  fs.writeFileSync(path.join(dir, 'example.qbs'), lines.join('\n'), 'latin1');
  const failed = tool(dir, '-c', 'example.qbs');
  assert.notEqual(failed.status, 0);
  await replaceLine(6, lines[5]);
  await page.click('#compile');
  await waitStatus('the compile failed');
  // Only the message that names the cause: not the "Including" lines before it.
  const message = failed.stdout.toString('latin1').trim().split('\n').pop();
  assert.equal(await page.$eval('#message', (e) => e.textContent), message);
  assert.equal(await page.$eval('#script-editor .cm-diagnosticText', (e) => e.textContent), message);
  const marked = await page.$eval('#script-editor .cm-lintRange-error', (e) => e.closest('.cm-line').textContent);
  assert.equal(marked, lines[5]);
  assert.equal(await page.$eval('#download-qb', (e) => e.disabled), true);
});

test('an archive made by the native tool: its table, put back, add, remove, extract, new', async () => {
  const dir = freshDir('archive');
  const qb = read(source, 'examples/test.qb');
  fs.writeFileSync(path.join(dir, 'test.qb'), qb);
  for (const f of ['example.qbs', 'example.qbs_table.qbi']) fs.copyFileSync(path.join(source, 'examples', f), path.join(dir, f));
  tool(dir, '-c', 'example.qbs');
  tool(dir, '-p', 'new', 'a.prd');
  tool(dir, '-p', 'put', 'a.prd', 'test.qb', 'scripts\\test.qb');
  tool(dir, '-p', 'putx', 'a.prd', 'example.qbs.qb', 'scripts\\example.qb');
  const original = path.join(work, 'a.prd');
  fs.copyFileSync(path.join(dir, 'a.prd'), original);

  await openFiles(original);
  await waitStatus('a.prd: 2 members');
  const k = tool(dir, '-k', 'scripts\\test.qb').stdout.toString();
  const row = await memberRow('scripts\\test.qb');
  assert.ok(k.includes(`#addx ${row.cells[1]} "scripts\\test.qb"`), k);
  assert.equal(row.cells[2], String(qb.length));
  assert.equal((await memberRow('scripts\\example.qb')).cells[4], 'stored');

  // One member out, then all of them in a zip: -p x's files.
  const x = freshDir('x');
  fs.copyFileSync(original, path.join(x, 'a.prd'));
  tool(x, '-p', 'x', 'a.prd');
  const one = await downloadBy(`${(await memberRow('scripts\\example.qb')).selector} td.actions button:first-child`);
  assert.deepEqual(one.bytes, read(x, 'scripts/example.qb'));
  const zip = await downloadBy('#extract-all');
  assert.equal(zip.name, 'a.zip');
  const zipPath = path.join(work, 'a.zip');
  fs.writeFileSync(zipPath, zip.bytes);
  const listed = spawnSync('python3', ['-c', `import zipfile,sys,json
z = zipfile.ZipFile(sys.argv[1]); print(json.dumps({n: z.read(n).hex() for n in z.namelist()}))`, zipPath]);
  const members = JSON.parse(listed.stdout);
  assert.deepEqual(Object.keys(members).sort(), ['scripts/example.qb', 'scripts/test.qb']);
  for (const [n, hex] of Object.entries(members)) assert.equal(hex, read(x, n).toString('hex'), n);

  // A member opened, edited, compiled and put back: -p put's archive.
  await page.click((await memberRow('scripts\\test.qb')).selector);
  await waitStatus('test.qb: decompiled');
  const text = tool(dir, '-d', 'test.qb').stdout.toString('latin1').split('\n');
  const at = text.findIndex((l) => l.includes('%i(5,00000005)'));
  text[at] = text[at].replace('%i(5,00000005)', '%i(6,00000006)');
  fs.writeFileSync(path.join(dir, 'edited.qbs'), text.join('\n'), 'latin1');
  fs.copyFileSync(path.join(dir, 'test.qb_table.qbi'), path.join(dir, 'test.qb_table.qbi'));
  assert.equal(tool(dir, '-c', 'edited.qbs').status, 0);
  tool(dir, '-p', 'put', 'a.prd', 'edited.qbs.qb', 'scripts\\test.qb');
  await replaceLine(at + 1, text[at]);
  await page.click('#compile');
  await waitStatus('compiled');
  await page.click('#put-back');
  await waitStatus('put back into a.prd');
  assert.deepEqual((await downloadBy('#download-archive')).bytes, read(dir, 'a.prd'));

  // Add: the file's name by default, refused as the command line refuses it.
  fs.writeFileSync(path.join(dir, 'extra.qb'), qb.subarray(0, 40));
  await (await page.$('#add-file')).uploadFile(path.join(dir, 'extra.qb'));
  await page.waitForFunction(() => document.getElementById('add-name').value === 'extra.qb');
  for (const [name, refused] of [['../extra.qb', true], ['c:\\extra.qb', true], ['scripts\\extra.qb', false]]) {
    await page.$eval('#add-name', (e) => (e.value = ''));
    await page.type('#add-name', name);
    await idle();
    await page.waitForFunction((r) => document.getElementById('add-button').disabled === r, {}, refused);
    const problem = await page.$eval('#add-problem', (e) => e.textContent);
    assert.equal(problem !== '', refused, `${name}: ${problem}`);
  }
  await page.click('#add-button');
  await waitStatus('Done...');
  tool(dir, '-p', 'put', 'a.prd', 'extra.qb', 'scripts\\extra.qb');
  assert.deepEqual((await downloadBy('#download-archive')).bytes, read(dir, 'a.prd'));

  // Remove.
  await page.click(`${(await memberRow('scripts\\example.qb')).selector} td.actions button:last-child`);
  await waitStatus("Removing 'scripts\\example.qb'");
  tool(dir, '-p', 'rm', 'a.prd', 'scripts\\example.qb');
  assert.deepEqual((await downloadBy('#download-archive')).bytes, read(dir, 'a.prd'));

  // New.
  page.once('dialog', (d) => d.accept('fresh.prd'));
  await page.click('#new-archive');
  await waitStatus('fresh.prd: a new, empty archive');
  tool(dir, '-p', 'new', 'fresh.prd');
  const fresh = await downloadBy('#download-archive');
  assert.equal(fresh.name, 'fresh.prd');
  assert.deepEqual(fresh.bytes, read(dir, 'fresh.prd'));
});

test('texts and member names that are not UTF-8: shown, zipped and written back in their own bytes', async () => {
  const dir = freshDir('latin1');
  for (const f of ['example.qbs', 'example.qbs_table.qbi']) fs.copyFileSync(path.join(source, 'examples', f), path.join(dir, f));
  // A string with 'é' as one byte: the script is no UTF-8, so the page reads it as Latin-1.
  const script = read(dir, 'example.qbs').toString('latin1').replace('%s(9,"Try again")', '%s(5,"Café!")');
  fs.writeFileSync(path.join(dir, 'score.qbs'), script, 'latin1');
  assert.equal(tool(dir, '-c', 'score.qbs').status, 0);
  fs.copyFileSync(path.join(dir, 'score.qbs.qb'), path.join(dir, 'score.qb'));
  tool(dir, '-p', 'new', 'latin1.prd');
  tool(dir, '-p', 'put', 'latin1.prd', 'score.qb', 'scripts\\score.qb');
  tool(dir, '-p', 'put', 'latin1.prd', path.join(source, 'examples/test.qb'), 'scripts\\café.qb');
  tool(dir, '-p', 'put', 'latin1.prd', path.join(source, 'examples/test.qb'), 'scripts\\latin-XY.qb');
  // The tool stores UTF-8 names only: a Latin-1 one made by hand, with 0x92,
  // which windows-1252 would read as '’'.
  const archive = read(dir, 'latin1.prd');
  archive.set([0xe9, 0x92], archive.indexOf('latin-XY') + 6);
  fs.writeFileSync(path.join(dir, 'latin1.prd'), archive);
  const original = path.join(work, 'latin1.prd');
  fs.writeFileSync(original, archive);

  await openFiles(original);
  await waitStatus('latin1.prd: 3 members');
  await memberRow('scripts\\café.qb');
  await memberRow('scripts\\latin-é\u0092.qb');

  // The zip's names are the table's, '\' made '/'.
  const zip = await downloadBy('#extract-all');
  await waitStatus('Extracted 3 members');
  const zipPath = path.join(work, 'latin1.zip');
  fs.writeFileSync(zipPath, zip.bytes);
  const listed = spawnSync('python3', ['-c', `import zipfile,sys,json
z = zipfile.ZipFile(sys.argv[1]); print(json.dumps({n: z.read(n).hex() for n in z.namelist()}))`, zipPath]);
  const test = read(source, 'examples/test.qb').toString('hex');
  assert.deepEqual(JSON.parse(listed.stdout), {
    'scripts/score.qb': read(dir, 'score.qb').toString('hex'),
    'scripts/café.qb': test,
    'scripts/latin-é\u0092.qb': test,
  });

  // A '€' typed into the Latin-1 text is refused at its place, and nothing changes.
  await page.click((await memberRow('scripts\\score.qb')).selector);
  await waitStatus('score.qb: decompiled');
  const lines = tool(dir, '-d', 'score.qb').stdout.toString('latin1').split('\n');
  const at = lines.findIndex((l) => l.includes('Café!'));
  await replaceLine(at + 1, `${lines[at]}€`);
  await page.click('#compile');
  await waitStatus('score.qbs: a character cannot be written');
  const mark = await page.$eval('#script-editor .cm-lintRange-error', (e) => [e.textContent, e.closest('.cm-line').textContent]);
  assert.deepEqual(mark, ['€', `${lines[at]}€`]);
  const refusal = `Line ${at + 1}, column ${lines[at].length + 1}: '€' (U+20AC) cannot be written in Latin-1`;
  assert.ok((await page.$eval('#script-editor .cm-diagnosticText', (e) => e.textContent)).startsWith(refusal));
  assert.ok((await page.$eval('#message', (e) => e.textContent)).startsWith(refusal));
  assert.equal(await page.$eval('#put-back', (e) => e.disabled), true);
  assert.deepEqual((await downloadBy('#download-archive')).bytes, archive);

  // Without it, and with a number changed, 'é' goes back as the one byte it was: -p put's archive.
  const score = lines.findIndex((l) => l.includes('%i(250,000000fa)'));
  lines[score] = lines[score].replace('%i(250,000000fa)', '%i(251,000000fb)');
  await replaceLine(at + 1, lines[at]);
  await replaceLine(score + 1, lines[score]);
  fs.writeFileSync(path.join(dir, 'edited.qbs'), lines.join('\n'), 'latin1');
  assert.equal(tool(dir, '-c', 'edited.qbs').status, 0);
  tool(dir, '-p', 'put', 'latin1.prd', 'edited.qbs.qb', 'scripts\\score.qb');
  await page.click('#compile');
  await waitStatus('compiled');
  await page.click('#put-back');
  await waitStatus('put back into latin1.prd');
  assert.deepEqual((await downloadBy('#download-archive')).bytes, read(dir, 'latin1.prd'));
});

test("Apply folder…: a chosen folder goes into the open archive as -p apply puts it", async () => {
  const dir = freshDir('apply');
  const qb = read(source, 'examples/test.qb');
  fs.writeFileSync(path.join(dir, 'test.qb'), qb);
  tool(dir, '-p', 'new', 'b.prd');
  tool(dir, '-p', 'put', 'b.prd', 'test.qb', 'scripts\\test.qb');
  const original = path.join(work, 'b.prd');
  fs.copyFileSync(path.join(dir, 'b.prd'), original);
  const mod = path.join(dir, 'mod', 'scripts');
  fs.mkdirSync(mod, { recursive: true });
  for (const f of ['example.qbs', 'example.qbs_table.qbi']) fs.copyFileSync(path.join(source, 'examples', f), path.join(mod, f));
  fs.writeFileSync(path.join(mod, 'test.qb'), qb.subarray(0, 60));
  assert.equal(tool(dir, '-p', 'apply', 'b.prd', 'mod').status, 0);

  await openFiles(original);
  await waitStatus('b.prd: 1 members');
  await (await page.$('#apply-folder')).uploadFile(path.join(dir, 'mod'));
  await waitStatus('1 replaced, 1 added');
  assert.ok((await statusText()).includes("Left out 'scripts\\example.qbs_table.qbi'"), await statusText());
  assert.deepEqual((await downloadBy('#download-archive')).bytes, read(dir, 'b.prd'));
  // Undone, the archive is as opened.
  await page.click('#undo-archive');
  await waitStatus('Undone: apply mod.');
  assert.deepEqual((await downloadBy('#download-archive')).bytes, read(original));
});

test('a dropped file, with an archive open, is offered for adding; opened instead as a picked one is', async () => {
  const bytes = [...read(source, 'examples/test.qb')];
  await page.evaluate((b) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(b)], 'dropped.qb'));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true }));
  }, bytes);
  await page.waitForFunction(() => document.getElementById('add-name').value === 'dropped.qb');
  assert.equal(await page.$eval('#add-button', (b) => b.disabled), false);
  await page.click('#open-instead');
  await waitStatus('dropped.qb: decompiled');
  assert.equal(await page.$eval('#add-name', (e) => e.value), '');
});

test('a dropped name list: the QB file decompiles as -n LIST -d does, until the list is forgotten', async () => {
  const dir = freshDir('names');
  fs.writeFileSync(path.join(dir, 'n.qbs'), ':i $"enable_button_cheats"$ = $"print"$\n:i $"unlisted"$\n:i :end\n');
  fs.writeFileSync(path.join(dir, 'qbtool-names.txt'), '# the game\nenable_button_cheats\nPrint\n');
  tool(dir, '-c', 'n.qbs');
  const withList = tool(dir, '-n', 'qbtool-names.txt', '-d', 'n.qbs.qb').stdout;
  assert.ok(withList.includes('$"enable_button_cheats"$'));
  const files = [
    ['n.qbs.qb', [...read(dir, 'n.qbs.qb')]],
    ['qbtool-names.txt', [...read(dir, 'qbtool-names.txt')]],
  ];
  await page.evaluate((list) => {
    const data = new DataTransfer();
    for (const [name, b] of list) data.items.add(new File([new Uint8Array(b)], name));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true }));
  }, files);
  await waitStatus('n.qbs.qb: decompiled');
  assert.deepEqual((await downloadBy('#download-text')).bytes, withList);
  assert.equal(await page.$eval('#names-text', (e) => e.textContent), 'Names from qbtool-names.txt: 2 checksums');
  await page.click('#forget-names');
  // The status already reads "decompiled" from before: wait for the list to go first.
  await page.waitForFunction(() => document.getElementById('names').hidden, { timeout: 30000 });
  await waitStatus('n.qbs.qb: decompiled');
  // -d FILE alone does not look for the names file.
  assert.deepEqual((await downloadBy('#download-text')).bytes, tool(dir, '-d', 'n.qbs.qb').stdout);
});

test('hostile files (the fuzz seeds) show an error, and the page keeps working', async () => {
  const seeds = [];
  for (const [kind, ext] of [['decompile', '.qb'], ['archive', '.prd'], ['extract', '.prd'], ['compile', '.qbs']]) {
    for (const n of fs.readdirSync(path.join(corpus, kind))) {
      const file = path.join(freshDir(`seed-${kind}`), n.replace(/\.[^.]*$/, '') + ext);
      fs.copyFileSync(path.join(corpus, kind, n), file);
      seeds.push({ kind, file });
    }
  }
  let errors = 0;
  for (const { kind, file } of seeds) {
    // The status is cleared first, so that the one read is this file's (a
    // refused archive leaves the rows of the last one, and their status).
    await page.$eval('#status-text', (e) => (e.textContent = ''));
    await openFiles(file);
    await page.waitForFunction(
      () => document.getElementById('status').className !== 'busy' && document.getElementById('status-text').textContent !== '',
      { timeout: 30000 },
    );
    const name = path.basename(file);
    const status = await statusText();
    const failed = (await page.$eval('#status', (e) => e.className)) === 'error';
    if (failed) ++errors;
    if (kind === 'decompile') {
      const d = tool(path.dirname(file), '-d', name);
      assert.equal(failed, d.status !== 0, `${name}: ${status}`);
      if (failed) assert.match(await page.$eval('#message', (e) => e.textContent), /Decompiling stopped/);
    } else if (kind !== 'compile') {
      const l = tool(path.dirname(file), '-p', 'list', name);
      if (l.status !== 0) assert.ok(failed, `${name}: ${status}`);
      // Every member opens or says why not.
      const rows = await page.$$('#members tbody tr');
      for (let i = 0; i < rows.length; ++i) {
        await page.click(`#members tbody tr:nth-child(${i + 1})`);
        await idle();
      }
    }
    assert.doesNotMatch(status, /The tool stopped/, name);
  }
  assert.ok(errors > 3, `${errors} of the seeds were refused`);
  await page.click('button.example[data-file="examples/test.qb"]');
  await waitStatus('test.qb: decompiled');
});
