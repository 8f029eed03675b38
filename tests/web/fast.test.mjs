// The page with large inputs: what a keystroke in a long text costs the
// page's thread (the long tasks are recorded and reported, never asserted),
// Cancel in the middle of a long job, and a deeply nested QB file whose text
// is hundreds of times its size. QBTOOL is the native binary, QBTOOL_WEB the site.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Session, read, source, tool } from './session.mjs';

const session = new Session('qbweb-fast-');
let page;

// Before the page's own scripts: the main thread's long tasks, and every
// message to a worker with the largest text or bytes it carries.
function instrument() {
  window.longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.longTasks.push(Math.round(e.duration));
  }).observe({ type: 'longtask', buffered: true });
  window.sent = [];
  const largest = (v, depth = 0) => {
    if (typeof v === 'string') return v.length;
    if (v instanceof Uint8Array) return v.length;
    if (!v || typeof v !== 'object' || depth > 4) return 0;
    return Math.max(0, ...Object.values(v).map((x) => largest(x, depth + 1)));
  };
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, ...rest) {
    window.sent.push({ op: message?.op, largest: largest(message) });
    return post.call(this, message, ...rest);
  };
}

// A QB file of `depth` structures one inside the other, made by the native tool.
function nestedQb(dir, depth) {
  const text =
    '#addx 0x00000001 "a"\n#addx 0x00000002 "b"\n#addx 0x00000003 "c"\n' +
    ':i $a$ = :s{\n' +
    ':i $b$ = :s{\n'.repeat(depth - 1) +
    ':i $c$ = %i(1,00000001)\n' +
    ':i :s}\n'.repeat(depth);
  fs.writeFileSync(path.join(dir, 'nested.qbs'), text);
  assert.equal(tool(dir, '-c', 'nested.qbs').status, 0);
  fs.renameSync(path.join(dir, 'nested.qbs.qb'), path.join(dir, 'nested.qb'));
  return path.join(dir, 'nested.qb');
}

before(async () => {
  await session.start();
  page = session.page;
  await page.evaluateOnNewDocument(instrument);
  await page.reload({ waitUntil: 'load' });
  await session.waitStatus('Ready.');
});

after(() => session.stop());

test('a keystroke in a 20 MB text sends nothing of the text to the worker', async (t) => {
  const dir = session.freshDir('long-text');
  const line = ':i $value$ = %i(12345,00003039) // a line of about sixty characters\n';
  const file = path.join(dir, 'long.qbs');
  fs.writeFileSync(file, line.repeat(Math.ceil((20 * 1024 * 1024) / line.length)));
  await session.openFiles(file);
  await session.waitStatus('long.qbs: opened.');
  await session.idle();

  await page.evaluate(() => {
    window.longTasks.length = 0;
    window.sent.length = 0;
  });
  await session.goToLine(2);
  await page.keyboard.type('x');
  // Past the moment the edit is kept (the store is written from the page, not the worker).
  await page.waitForFunction(() => document.getElementById('saved').dataset.state === 'saved', { timeout: 30000 });
  const { longTasks, sent } = await page.evaluate(() => ({ longTasks: window.longTasks, sent: window.sent }));
  t.diagnostic(`long tasks after the keystroke: ${JSON.stringify(longTasks)} ms`);
  assert.deepEqual(sent.filter((m) => m.largest > 1000), []);
  assert.equal(await page.$eval('#script-editor .cm-line:nth-child(2)', (e) => e.textContent.startsWith('x:i $value$')), true);
});

test('Cancel ends a long job; the open archive stays and the tool works on', async () => {
  const dir = session.freshDir('cancel');
  fs.copyFileSync(path.join(source, 'examples/test.qb'), path.join(dir, 'test.qb'));
  tool(dir, '-p', 'new', 'a.prd');
  tool(dir, '-p', 'put', 'a.prd', 'test.qb', 'scripts\\test.qb');
  const archive = read(dir, 'a.prd');
  await session.openFiles(path.join(dir, 'a.prd'));
  await session.waitStatus('a.prd: 1 member');

  // Seconds of work in the worker.
  await session.openFiles(nestedQb(dir, 300000));
  await page.waitForSelector('#cancel:not([hidden])');
  await page.click('#cancel');
  await session.waitStatus('Cancelled.');
  assert.equal(await page.$eval('#cancel', (e) => e.hidden), true);
  await session.idle();

  assert.deepEqual((await session.downloadBy('#download-archive')).bytes, archive);
  await page.click('button.example[data-file="examples/test.qb"]');
  await session.waitStatus('test.qb: decompiled');
  assert.deepEqual((await session.downloadBy('#download-text')).bytes, tool(dir, '-d', 'test.qb').stdout);
});

test('a deeply nested QB file shows the native text', async () => {
  const dir = session.freshDir('nested');
  const qb = nestedQb(dir, 3000);
  // Past spawnSync's usual limit on what it reads.
  const native = spawnSync(process.env.QBTOOL, ['-d', 'nested.qb'], { cwd: dir, maxBuffer: 1 << 30 }).stdout;
  await session.openFiles(qb);
  await session.waitStatus('nested.qb: decompiled.');
  const shown = (await session.downloadBy('#download-text')).bytes;
  assert.ok(shown.equals(native), `the page's text (${shown.length} bytes) is not the native one (${native.length} bytes)`);
  // The end of the text is drawn.
  await page.click('#script-editor .cm-content');
  await page.keyboard.down('Control');
  await page.keyboard.press('End');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => [...document.querySelectorAll('#script-editor .cm-line')].some((l) => l.textContent.endsWith(':i :s}')));
});
