// The page keeps what is typed and done: a failed compile's mark never edits
// the text, the archive, its history and the texts survive a reload, every
// archive edit can be undone and redone, a member's edits stay while others
// are opened, and a browser that refuses to keep anything leaves the page
// working. Every file the page downloads is compared with the native tool's.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Session, read, source, tool } from './session.mjs';

const session = new Session('qbweb-work-');
let page;

before(async () => {
  await session.start();
  page = session.page;
});

after(() => session.stop());

const savedLine = () => page.$eval('#saved', (e) => (e.hidden ? '' : e.querySelector('#saved-text').textContent));

// Waits until the store holds everything done so far.
const stored = () => page.waitForFunction(() => document.getElementById('saved').dataset.state === 'saved', { timeout: 30000 });

// Reloads the page as a user does; leaving with unsaved work asks first, and
// is accepted. Returns whether it asked.
async function reload() {
  let asked = false;
  const answer = (d) => {
    asked = d.type() === 'beforeunload';
    d.accept();
  };
  page.on('dialog', answer);
  await page.reload({ waitUntil: 'load' });
  page.off('dialog', answer);
  await session.waitStatus('Ready.');
  return asked;
}

const downloadText = async () => (await session.downloadBy('#download-text')).bytes.toString('latin1');
const downloadArchive = async () => (await session.downloadBy('#download-archive')).bytes;

test('typing at the line a failed compile marked changes only what is typed', async () => {
  // 'x' is named nowhere: the compile stops at line 2, which is marked.
  const broken = '#addx 0x00000002 "y"\n:i $x$ = %f(1.0)\n:i $y$ = %i(2,00000002)\n:i :end\n';
  const fixed = '#addx 0x00000001 "x"\n#addx 0x00000002 "y"\n:i $x$ = %f(1.0)   #/ speed\n:i $y$ = %i(2,00000002)\n:i :end\n';
  const dir = session.freshDir('line-join');
  fs.writeFileSync(path.join(dir, 'fixed.qbs'), fixed);
  assert.equal(tool(dir, '-c', 'fixed.qbs').status, 0);
  const qb = read(dir, 'fixed.qbs.qb');

  const ways = {
    'a click after the end of the line, then typing': async () => {
      const box = await (await page.$$('#script-editor .cm-line'))[1].boundingBox();
      await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
      await page.keyboard.type('   #/ speed');
    },
    'End, then typing': async () => {
      await session.goToLine(2);
      await page.keyboard.press('End');
      await page.keyboard.type('   #/ speed');
    },
    'Shift+Home, then the line typed again': () => session.replaceLine(2, ':i $x$ = %f(1.0)   #/ speed'),
  };
  for (const [way, type] of Object.entries(ways)) {
    const name = `join-${Object.keys(ways).indexOf(way)}.qbs`;
    fs.writeFileSync(path.join(dir, name), broken);
    await session.openFiles(path.join(dir, name));
    await page.waitForFunction((n) => document.getElementById('script-name').textContent === n, {}, name);
    await page.click('#compile');
    await session.waitStatus('the compile failed');
    const marked = await page.$eval('#script-editor .cm-lintRange-error', (e) => e.closest('.cm-line').textContent);
    assert.equal(marked, ':i $x$ = %f(1.0)', way);

    await type();
    // Then the name the compile missed, above.
    await session.goToLine(1);
    await page.keyboard.type('#addx 0x00000001 "x"\n');
    await page.click('#compile');
    await session.waitStatus('compiled');
    assert.equal(await downloadText(), fixed, way);
    const compiled = await session.downloadBy('#download-qb');
    assert.equal(compiled.name, `${name}.qb`);
    assert.deepEqual(compiled.bytes, qb, way);
  }
});

// An archive of two members made by the native tool; `dir` gets it as a.prd,
// with the QB files and texts that go with it.
function makeArchive(dir) {
  fs.copyFileSync(path.join(source, 'examples/test.qb'), path.join(dir, 'test.qb'));
  for (const f of ['example.qbs', 'example.qbs_table.qbi']) fs.copyFileSync(path.join(source, 'examples', f), path.join(dir, f));
  tool(dir, '-c', 'example.qbs');
  fs.copyFileSync(path.join(dir, 'example.qbs.qb'), path.join(dir, 'example.qb'));
  tool(dir, '-p', 'new', 'a.prd');
  tool(dir, '-p', 'put', 'a.prd', 'test.qb', 'scripts\\test.qb');
  tool(dir, '-p', 'put', 'a.prd', 'example.qb', 'scripts\\example.qb');
  const original = path.join(session.work, 'work-a.prd');
  fs.copyFileSync(path.join(dir, 'a.prd'), original);
  return original;
}

// The text of member `member` (a QB file in `dir`) as -d writes it, with the
// first line holding `from` changed to hold `to`: {line (from 1), text}.
function editedText(dir, member, from, to) {
  const lines = tool(dir, '-d', member).stdout.toString('latin1').split('\n');
  const at = lines.findIndex((l) => l.includes(from));
  assert.notEqual(at, -1, `${from} in ${member}`);
  lines[at] = lines[at].replace(from, to);
  return { line: at + 1, lineText: lines[at], text: lines.join('\n') };
}

// The archive `a.prd` of `dir` after `qbtool -p ...args` on a copy of it.
function nativeEdit(dir, ...args) {
  const copy = session.freshDir(`native-${args.join('-').replace(/[^\w.-]/g, '_')}`);
  fs.copyFileSync(path.join(dir, 'a.prd'), path.join(copy, 'a.prd'));
  assert.equal(tool(copy, '-p', ...args).status, 0);
  return read(copy, 'a.prd');
}

// The page's archive after an edit named `label` is `after`; undone it is
// `before`, redone `after` again; left undone.
async function undoAndRedo(label, before, after) {
  assert.deepEqual(await downloadArchive(), after);
  await page.click('#undo-archive');
  await session.waitStatus(`Undone: ${label}.`);
  assert.deepEqual(await downloadArchive(), before);
  await page.click('#redo-archive');
  await session.waitStatus(`Redone: ${label}.`);
  assert.deepEqual(await downloadArchive(), after);
  await page.click('#undo-archive');
  await session.waitStatus(`Undone: ${label}.`);
}

async function openMember(name, status) {
  await page.click((await session.memberRow(name)).selector);
  await session.waitStatus(status);
}

test('member edits kept while others are opened; undo and redo of Remove and of a replacing Add; all of it after a reload', async () => {
  const dir = session.freshDir('work');
  const original = makeArchive(dir);
  const before = read(dir, 'a.prd');
  const testEdit = editedText(dir, 'test.qb', '%i(5,00000005)', '%i(6,00000006)');
  const exampleEdit = editedText(dir, 'example.qb', '%i(250,000000fa)', '%i(251,000000fb)');

  await session.openFiles(original);
  await session.waitStatus('work-a.prd: 2 members');

  // Each member's edit stays while the other is open.
  await openMember('scripts\\test.qb', 'test.qb: decompiled');
  await session.replaceLine(testEdit.line, testEdit.lineText);
  await openMember('scripts\\example.qb', 'example.qb: decompiled');
  await session.replaceLine(exampleEdit.line, exampleEdit.lineText);
  await openMember('scripts\\test.qb', 'test.qb: your edited text');
  assert.equal(await downloadText(), testEdit.text);
  await openMember('scripts\\example.qb', 'example.qb: your edited text');
  assert.equal(await downloadText(), exampleEdit.text);

  // Put back, Remove and an Add under a member's name (which replaces it):
  // each undone and redone, the archive's bytes each time.
  fs.writeFileSync(path.join(dir, 'edited-example.qbs'), exampleEdit.text, 'latin1');
  assert.equal(tool(dir, '-c', 'edited-example.qbs').status, 0);
  await page.click('#compile');
  await session.waitStatus('compiled');
  await page.click('#put-back');
  await session.waitStatus('put back into work-a.prd');
  const putBack = nativeEdit(dir, 'put', 'a.prd', path.join(dir, 'edited-example.qbs.qb'), 'scripts\\example.qb');
  await undoAndRedo('put back scripts\\example.qb', before, putBack);

  await page.click(`${(await session.memberRow('scripts\\example.qb')).selector} td.actions button:last-child`);
  await session.waitStatus("Removing 'scripts\\example.qb'");
  await undoAndRedo('remove scripts\\example.qb', before, nativeEdit(dir, 'rm', 'a.prd', 'scripts\\example.qb'));

  fs.writeFileSync(path.join(dir, 'short.qb'), read(dir, 'test.qb').subarray(0, 40));
  await (await page.$('#add-file')).uploadFile(path.join(dir, 'short.qb'));
  await page.waitForFunction(() => document.getElementById('add-name').value === 'short.qb');
  await page.$eval('#add-name', (e) => (e.value = ''));
  await page.type('#add-name', 'scripts\\test.qb');
  await page.waitForFunction(() => !document.getElementById('add-button').disabled);
  await page.click('#add-button');
  await session.waitStatus('Done...');
  const replaced = nativeEdit(dir, 'put', 'a.prd', path.join(dir, 'short.qb'), 'scripts\\test.qb');
  await undoAndRedo('add scripts\\test.qb', before, replaced);
  await page.click('#redo-archive');
  await session.waitStatus('Redone');
  // The open text typed again: the same text, not yet downloaded.
  await session.replaceLine(exampleEdit.line, exampleEdit.lineText);

  // A reload: the archive at the step it was left at, its history, the open
  // text and the other member's edits; leaving asked first (the open text
  // was typed in since it was put back).
  await stored();
  assert.equal(await reload(), true);
  assert.match(await savedLine(), /^Restored from your last visit: work-a\.prd \(1 edit to undo\); example\.qbs \(edited\); the edited text of 1 other member\.$/);
  assert.deepEqual(await downloadArchive(), replaced);
  assert.equal(await downloadText(), exampleEdit.text);
  await openMember('scripts\\test.qb', 'test.qb: your edited text');
  assert.equal(await downloadText(), testEdit.text);
  await page.click('#undo-archive');
  await session.waitStatus('Undone: add scripts\\test.qb.');
  assert.deepEqual(await downloadArchive(), before);

  // Another archive opened while a member's kept edits are unsaved asks
  // first; refused, the archive and its history stay.
  await session.replaceLine(testEdit.line, testEdit.lineText);
  await openMember('scripts\\example.qb', 'example.qb: your edited text');
  const asked = new Promise((resolve) =>
    page.once('dialog', (d) => {
      resolve(d.type());
      d.dismiss();
    }),
  );
  await session.openFiles(original);
  assert.equal(await asked, 'confirm');
  assert.equal(await page.$eval('#redo-archive', (e) => e.disabled), false);

  // Cleared on request: the next page starts afresh, and so does the one after.
  await stored();
  page.on('dialog', (d) => d.accept());
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#clear-saved')]);
  await session.waitStatus('Ready.');
  assert.equal(await savedLine(), 'The saved work was cleared.');
  assert.equal(await page.$eval('#archive-pane', (e) => e.hidden), true);
  assert.equal(await reload(), false);
  assert.equal(await savedLine(), '');
  assert.equal(await page.$eval('#text-pane', (e) => e.hidden), true);
  page.removeAllListeners('dialog');
});

test('a browser that refuses to keep the work: said once on the line, and the page works on', async () => {
  const context = await session.browser.createBrowserContext();
  const refused = await context.newPage();
  await refused.evaluateOnNewDocument(() => {
    IDBObjectStore.prototype.put = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
  });
  const other = Object.assign(Object.create(session), { page: refused });
  await refused.goto(session.origin, { waitUntil: 'load' });
  await other.waitStatus('Ready.');

  const dir = session.freshDir('refused');
  const original = makeArchive(dir);
  fs.writeFileSync(path.join(dir, 'test.qbs'), tool(dir, '-d', 'test.qb').stdout);
  tool(dir, '-c', 'test.qbs');
  await other.openFiles(original);
  await other.waitStatus('work-a.prd: 2 members');
  const line = await refused.$eval('#saved', (e) => [e.hidden, e.className, e.textContent]);
  assert.equal(line[0], false);
  assert.equal(line[1], 'error');
  assert.match(line[2], /refused to keep your work \(QuotaExceededError\)/);

  // Every job goes on: a remove, its undo, a member's compile.
  await refused.click(`${(await other.memberRow('scripts\\example.qb')).selector} td.actions button:last-child`);
  await other.waitStatus("Removing 'scripts\\example.qb'");
  await refused.click('#undo-archive');
  await other.waitStatus('Undone');
  await refused.click((await other.memberRow('scripts\\test.qb')).selector);
  await other.waitStatus('test.qb: decompiled');
  await refused.click('#compile');
  await other.waitStatus('compiled');
  assert.equal(await refused.$eval('#message', (e) => e.textContent), `Compiled: ${read(dir, 'test.qbs.qb').length} bytes.`);
  await context.close();
});
