// The page without a mouse, on any screen, and the messages it shows: every
// job here is started from the keyboard (Tab, Enter, the arrow keys, Ctrl+Enter)
// and its result compared with the native tool's; the layout is measured from
// a phone's width to a wide screen and at 200% zoom, light and dark; axe-core
// looks for what keeps a page from assistive technology. QBTOOL is the native
// binary, QBTOOL_WEB the site `make web` lays out.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { messageText, nameText } from '../../web/src/text.js';
import { openSite } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../..');
const native = process.env.QBTOOL ?? path.join(source, 'build/release/qbtool');
const site = process.env.QBTOOL_WEB ?? path.join(source, 'build/web');
const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbweb-access-'));
let page;
let cdp;

// A folder of its own under the run's folder, with copies of `files` (paths in the source tree).
let folders = 0;
function folder(...files) {
  const dir = path.join(work, `f${++folders}`);
  fs.mkdirSync(dir, { recursive: true });
  for (const f of files) fs.copyFileSync(path.join(source, f), path.join(dir, path.basename(f)));
  return dir;
}

// The native tool in `dir`: its status and standard output as text.
function tool(dir, ...args) {
  const r = spawnSync(native, args, { cwd: dir });
  return { status: r.status, out: r.stdout.toString('latin1') };
}

// An archive made by the native tool: test.qb, then example.qbs compiled.
function nativeArchive() {
  const dir = folder('examples/test.qb', 'examples/example.qbs', 'examples/example.qbs_table.qbi');
  tool(dir, '-c', 'example.qbs');
  tool(dir, '-p', 'new', 'a.prd');
  tool(dir, '-p', 'put', 'a.prd', 'test.qb', 'scripts\\test.qb');
  tool(dir, '-p', 'put', 'a.prd', 'example.qbs.qb', 'scripts\\example.qb');
  return dir;
}

let opened;
before(async () => {
  opened = await openSite(site, path.join(work, 'profile'), { width: 1366, height: 768 });
  ({ page, cdp } = opened);
});

after(async () => {
  await opened?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const statusText = () => page.$eval('#status-text', (e) => e.textContent);
const shownMessage = () => page.$eval('#message', (e) => (e.hidden ? '' : e.textContent));

async function waitStatus(text) {
  await page.waitForFunction(
    (t) => document.getElementById('status').className !== 'busy' && document.getElementById('status-text').textContent.includes(t),
    { timeout: 30000 },
    text,
  );
}

// What has the keyboard: a selector-like description, with whether it shows.
function focused() {
  return page.evaluate(() => {
    const e = document.activeElement;
    const style = getComputedStyle(e);
    return {
      id: e.id,
      tag: e.tagName,
      row: e.tagName === 'TR' ? Number(e.dataset.index) : null,
      inScript: !!e.closest('#script-editor'),
      visible: e.matches(':focus-visible') && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
    };
  });
}

// Presses Tab (Shift+Tab with `back`) until the element `selector` has the
// keyboard, checking that each stop on the way shows it has.
async function tabTo(selector, back = false) {
  for (let i = 0; i < 80; ++i) {
    if (back) await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    if (back) await page.keyboard.up('Shift');
    const f = await focused();
    if (await page.evaluate((s) => document.activeElement.matches(s), selector)) {
      assert.ok(f.visible || f.inScript, `${selector} has the keyboard but does not show it`);
      return;
    }
  }
  throw new Error(`Tab never reaches ${selector}`);
}

async function press(key, ...modifiers) {
  for (const m of modifiers) await page.keyboard.down(m);
  await page.keyboard.press(key);
  for (const m of modifiers.reverse()) await page.keyboard.up(m);
}

// Presses Enter on the focused picker button and gives its dialog `files`.
async function chooseWithEnter(...files) {
  const chooser = page.waitForFileChooser({ timeout: 10000 });
  // A round trip to the page first: the dialog is caught from then on.
  await page.evaluate(() => 0);
  await page.keyboard.press('Enter');
  await (await chooser).accept(files);
}

// Presses Enter on the focused button and returns the bytes it downloads.
let downloads = 0;
async function downloadWithEnter() {
  const dir = path.join(work, `download-${++downloads}`);
  fs.mkdirSync(dir);
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await page.keyboard.press('Enter');
  for (let i = 0; i < 300; ++i) {
    const files = fs.readdirSync(dir).filter((f) => !f.endsWith('.crdownload'));
    if (files.length === 1) return fs.readFileSync(path.join(dir, files[0]));
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('nothing was downloaded');
}

const rowNames = () => page.$$eval('#members tbody tr', (rows) => rows.map((r) => r.cells[0].textContent));

test('keyboard only: open, the member table, compile, put back, download, add and remove', async () => {
  const dir = nativeArchive();
  const archive = path.join(work, 'keys.prd');
  fs.copyFileSync(path.join(dir, 'a.prd'), archive);
  fs.writeFileSync(path.join(dir, 'test.qbs'), tool(dir, '-d', 'test.qb').out, 'latin1');
  tool(dir, '-c', 'test.qbs');

  // The visible Open files… button, from the top of the page.
  await page.evaluate(() => document.activeElement?.blur());
  await tabTo('#open-button');
  await chooseWithEnter(archive);
  await waitStatus('keys.prd: 2 members');
  assert.equal((await focused()).id, 'open-button');

  // Into the table: one Tab stop, then the arrow keys; Enter opens a member and the keyboard stays on its row.
  await tabTo('#members tbody tr');
  assert.equal((await focused()).row, 0);
  await press('ArrowDown');
  assert.equal((await focused()).row, 1);
  await press('ArrowDown');
  assert.equal((await focused()).row, 1, 'Down on the last row stays there');
  await press('Home');
  assert.equal((await focused()).row, 0);
  await press('End');
  assert.equal((await focused()).row, 1);
  await press('ArrowUp');
  const names = await rowNames();
  assert.equal(names[0], 'scripts\\test.qb');
  await press('Enter');
  await waitStatus('test.qb: decompiled');
  assert.equal((await focused()).row, 0);
  assert.equal(await page.$eval('#members tbody tr.open', (r) => r.dataset.index), '0');

  // In the editor Tab indents and the keyboard stays; Escape, then Tab, moves on.
  await tabTo('#script-editor .cm-content');
  const before = await page.$eval('#script-editor .cm-content', (e) => e.textContent);
  await press('Tab');
  assert.ok((await focused()).inScript, 'Tab left the editor');
  assert.notEqual(await page.$eval('#script-editor .cm-content', (e) => e.textContent), before, 'Tab did not indent');
  await press('z', 'Control');
  assert.equal(await page.$eval('#script-editor .cm-content', (e) => e.textContent), before);
  // Ctrl+Enter compiles from inside the editor, and adds no line.
  await press('Enter', 'Control');
  await waitStatus('test.qbs: compiled');
  assert.equal(await page.$eval('#script-editor .cm-content', (e) => e.textContent), before);
  await press('Escape');
  await press('Tab');
  assert.equal((await focused()).id, 'download-table', 'Escape, then Tab, did not leave the editor');
  // Back in, and out the other way to the buttons above it.
  await press('Tab', 'Shift');
  assert.ok((await focused()).inScript);
  await press('Escape');
  await press('Tab', 'Shift');
  assert.equal((await focused()).id, 'download-text', 'Escape, then Shift+Tab, did not leave the editor');

  // Put back and download: -p put's archive; the keyboard stays on Put back.
  await tabTo('#put-back', true);
  await press('Enter');
  await waitStatus('put back into keys.prd');
  assert.equal((await focused()).id, 'put-back');
  tool(dir, '-p', 'put', 'a.prd', 'test.qbs.qb', 'scripts\\test.qb');
  await tabTo('#download-archive', true);
  assert.deepEqual(await downloadWithEnter(), fs.readFileSync(path.join(dir, 'a.prd')));

  // Add file…: its dialog from the keyboard; after the add the keyboard is back on Add file….
  await tabTo('#add-file-button');
  await chooseWithEnter(path.join(dir, 'example.qbs'));
  await page.waitForFunction(() => !document.getElementById('add-button').disabled, { timeout: 30000 });
  await tabTo('#add-button');
  await press('Enter');
  await waitStatus('Done...');
  assert.equal((await focused()).id, 'add-file-button');
  assert.deepEqual(await rowNames(), ['scripts\\test.qb', 'scripts\\example.qb', 'example.qbs']);

  // Delete removes the row's member (-p rm's archive), and the keyboard takes the row that moved up; the
  // row's Remove button does the same.
  await tabTo('#members tbody tr');
  await press('End');
  await press('ArrowUp');
  assert.equal((await focused()).row, 1);
  await press('Delete');
  await waitStatus("Removing 'scripts\\example.qb'");
  assert.equal((await focused()).row, 1);
  assert.deepEqual(await rowNames(), ['scripts\\test.qb', 'example.qbs']);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Remove');
  await press('Enter');
  await waitStatus("Removing 'example.qbs'");
  assert.equal((await focused()).row, 0);
  for (const args of [['put', 'example.qbs', 'example.qbs'], ['rm', 'scripts\\example.qb'], ['rm', 'example.qbs']]) {
    tool(dir, '-p', args[0], 'a.prd', ...args.slice(1));
  }
  await tabTo('#download-archive', true);
  assert.deepEqual(await downloadWithEnter(), fs.readFileSync(path.join(dir, 'a.prd')));
});

// The width of what the page lays out, and where its parts are.
function measure() {
  return page.evaluate(() => {
    const box = (s) => {
      const e = document.querySelector(s);
      if (!e || e.offsetParent === null) return null;
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
    };
    return {
      window: document.documentElement.clientWidth,
      page: document.documentElement.scrollWidth,
      archive: box('#archive-pane'),
      text: box('#text-pane'),
      script: box('#script-editor .cm-editor'),
      table: box('#table-editor .cm-editor'),
      compile: box('#compile'),
    };
  });
}

test('from a phone to a wide screen, and at 200% zoom: no sideways scroll, every pane usable', async () => {
  const dir = nativeArchive();
  const archive = path.join(work, 'layout.prd');
  fs.copyFileSync(path.join(dir, 'a.prd'), archive);
  await (await page.$('#open')).uploadFile(archive);
  await waitStatus('layout.prd: 2 members');
  await page.click('#members tbody tr');
  await waitStatus('test.qb: decompiled');

  // 200% zoom lays the page out in half the screen's CSS pixels.
  const screens = [
    { name: 'phone', width: 390, height: 844, scale: 3, sideBySide: false },
    { name: '1366x768 at 200%', width: 683, height: 384, scale: 2, sideBySide: false },
    { name: '1280x1024 at 200%', width: 640, height: 512, scale: 2, sideBySide: false },
    { name: '1366x768', width: 1366, height: 768, scale: 1, sideBySide: true },
    { name: '1920x1080', width: 1920, height: 1080, scale: 1, sideBySide: true },
  ];
  try {
    for (const s of screens) {
      await page.setViewport({ width: s.width, height: s.height, deviceScaleFactor: s.scale });
      const m = await measure();
      assert.ok(m.page <= m.window, `${s.name}: the page is ${m.page} px wide in a ${m.window} px window`);
      for (const part of ['archive', 'text', 'script', 'table', 'compile']) {
        assert.ok(m[part] && m[part].left >= 0 && m[part].right <= m.window + 0.5, `${s.name}: ${part} ${JSON.stringify(m[part])}`);
      }
      // Room to work in: the script editor takes most of a narrow window, and the table file is never a sliver.
      assert.ok(m.script.width >= Math.min(360, m.window * 0.8), `${s.name}: the script editor is ${m.script.width} px wide`);
      assert.ok(m.table.width >= Math.min(240, m.window * 0.8), `${s.name}: the table file is ${m.table.width} px wide`);
      assert.equal(m.text.left >= m.archive.right, s.sideBySide, `${s.name}: the panes side by side`);
    }
  } finally {
    await page.setViewport({ width: 1366, height: 768 });
  }
});

// How light a CSS colour is, 0 (black) to 255 (white).
function lightness(colour) {
  const [r, g, b] = colour.match(/[\d.]+/g).map(Number);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// axe-core on the page as it stands: the violations of impact serious or critical.
async function seriousViolations() {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axeSource });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

test('the dark preference, the editors included, and axe finds nothing serious either way', async () => {
  await page.click('button.example[data-file="examples/example.qbs"]');
  await waitStatus('example.qbs: opened');
  // The highlighting comes once the text is drawn.
  await page.waitForSelector('#script-editor .cm-line span');
  const colours = () =>
    page.evaluate(() => {
      const style = (s) => getComputedStyle(document.querySelector(s));
      return {
        page: style('body').backgroundColor === 'rgba(0, 0, 0, 0)' ? style('html').backgroundColor : style('body').backgroundColor,
        pane: style('#text-pane').backgroundColor,
        text: style('#script-editor .cm-content').color,
        gutter: style('#script-editor .cm-gutters').backgroundColor,
        keyword: style('#script-editor .cm-line span').color,
      };
    });
  try {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      const c = await colours();
      const dark = scheme === 'dark';
      for (const back of ['page', 'pane', 'gutter']) assert.equal(lightness(c[back]) < 100, dark, `${scheme}: ${back} ${c[back]}`);
      for (const fore of ['text', 'keyword']) assert.equal(lightness(c[fore]) > 128, dark, `${scheme}: ${fore} ${c[fore]}`);
      assert.deepEqual(await seriousViolations(), [], scheme);
    }
  } finally {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  }
  // The archive pane and a failed job's message as well.
  const dir = nativeArchive();
  await (await page.$('#open')).uploadFile(path.join(dir, 'a.prd'));
  await waitStatus('a.prd: 2 members');
  await page.click('#compile');
  await waitStatus('example.qbs: compiled');
  assert.deepEqual(await seriousViolations(), []);
});

// What the page shows besides the status line, to see that a refused file changes none of it.
const pageState = () =>
  page.evaluate(() => ({
    archive: document.getElementById('archive-pane').hidden ? null : document.getElementById('archive-title').textContent,
    text: document.getElementById('text-pane').hidden ? null : document.getElementById('text-title').textContent,
    script: document.querySelector('#script-editor .cm-content').textContent,
  }));

test('each message names its cause, at its place, in the words of the command line', async () => {
  const dir = nativeArchive();
  await (await page.$('#open')).uploadFile(path.join(dir, 'a.prd'));
  await waitStatus('a.prd: 2 members');

  // A QB file that stops: the reason and where it stands in the text, not its last line.
  const qb = fs.readFileSync(path.join(dir, 'test.qb'));
  qb[20] = 0xee;
  fs.writeFileSync(path.join(dir, 'broken.qb'), qb);
  const d = tool(dir, '-d', 'broken.qb');
  assert.equal(d.status, 1);
  const lines = d.out.split('\n');
  const at = lines.findIndex((l) => l.includes('Unknown instruction at '));
  const stop = lines[at].slice(lines[at].indexOf('Unknown'));
  await (await page.$('#open')).uploadFile(path.join(dir, 'broken.qb'));
  await waitStatus('broken.qb: decompiling stopped');
  assert.equal(await shownMessage(), `Decompiling stopped at line ${at + 1}, column ${lines[at].indexOf(stop) + 1}: ${stop}`);

  // A compile that fails: its message only, without the lines that came before it.
  await page.click('button.example[data-file="examples/example.qbs"]');
  await waitStatus('example.qbs: opened');
  await page.click('#script-editor .cm-content');
  await press('Home', 'Control');
  for (let i = 1; i < 6; ++i) await press('ArrowDown');
  await press('End');
  await page.keyboard.type(' $x$');
  const text = fs.readFileSync(path.join(dir, 'example.qbs'), 'latin1').split('\n');
  text[5] += ' $x$';
  fs.writeFileSync(path.join(dir, 'edited.qbs'), text.join('\n'), 'latin1');
  const c = tool(dir, '-c', 'edited.qbs');
  assert.notEqual(c.status, 0);
  assert.match(c.out, /^Including: /);
  await press('Enter', 'Control');
  await waitStatus('example.qbs: the compile failed');
  assert.equal(await shownMessage(), c.out.trim().split('\n').pop().replace(/^\.\.\./, ''));

  // The status line follows the text: a clean compile, then an edit.
  await press('Backspace');
  await press('Backspace');
  await press('Backspace');
  await press('Backspace');
  await press('Enter', 'Control');
  await waitStatus('example.qbs: compiled');
  await page.keyboard.type(' ');
  await waitStatus('example.qbs: changed since it was compiled');
  assert.equal(await shownMessage(), '');

  // A script opened without its table file: the core's words, and what to open.
  fs.writeFileSync(path.join(dir, 'lonely.qbs'), '%include "lonely_table.qbi"\n:i :end\n');
  const missing = tool(dir, '-c', 'lonely.qbs');
  assert.notEqual(missing.status, 0);
  await (await page.$('#open')).uploadFile(path.join(dir, 'lonely.qbs'));
  await waitStatus('lonely.qbs: opened');
  await page.click('#compile');
  await waitStatus('lonely.qbs: the compile failed');
  const [first, hint] = (await shownMessage()).split('\n');
  assert.equal(first, missing.out.trim().split('\n').pop().replace(/^\.\.\./, ''));
  assert.match(hint, /^Open lonely_table\.qbi too/);

  // Files that are refused leave the page as it was, with the refusal on the status line.
  const png = path.join(dir, 'picture.png');
  fs.writeFileSync(png, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]));
  const noise = path.join(dir, 'noise.pre');
  fs.writeFileSync(noise, Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 151 + 7) % 256)));
  const list = tool(dir, '-p', 'list', 'noise.pre');
  assert.equal(list.status, 1);
  for (const [file, refusal] of [
    [png, "Not a script text: 'picture.png'"],
    [noise, list.out.trim()],
  ]) {
    const shown = await pageState();
    await (await page.$('#open')).uploadFile(file);
    await waitStatus(refusal);
    assert.equal(await page.$eval('#status', (e) => e.className), 'error');
    assert.equal(await statusText(), refusal);
    assert.deepEqual(await pageState(), shown, file);
  }

  // An example that cannot be fetched (offline, and not kept by the service
  // worker, which is left out here): said, and the archive stays.
  const shown = await pageState();
  await page.setBypassServiceWorker(true);
  await page.setRequestInterception(true);
  const refuse = (r) => (r.url().includes('/examples/') ? r.abort('internetdisconnected') : r.continue());
  page.on('request', refuse);
  try {
    await page.click('button.example[data-file="examples/test.qb"]');
    await waitStatus('examples/test.qb could not be fetched');
  } finally {
    page.off('request', refuse);
    await page.setRequestInterception(false);
    await page.setBypassServiceWorker(false);
  }
  assert.deepEqual(await pageState(), shown);
});

test("a message's names read as the table reads them: each line by the rule on its own", () => {
  const utf8 = Buffer.from("Adding 'scripts\\café.qb'", 'utf8');
  const latin1 = Buffer.from("Adding 'scripts\\latin-é\u0092.qb'", 'latin1');
  const lines = [utf8, latin1, utf8];
  const message = Uint8Array.from(Buffer.concat(lines.flatMap((l) => [l, Buffer.from('\n')])));
  assert.deepEqual(messageText(message).split('\n'), [...lines.map((l) => nameText(l)), '']);
  assert.equal(messageText(new Uint8Array(0)), '');
});
