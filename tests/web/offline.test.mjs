// The page without its server: served once and then loaded again with the
// server gone (the service worker's cache), a new build taking the cached
// one's place, and the single file (qbtool.html) opened from disk by file://.
// What the page writes is compared byte for byte with the native tool's.
// QBTOOL is the native binary, QBTOOL_WEB the site `make web` lays out.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { downloadBy, launch, serve, waitStatus } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../..');
const native = process.env.QBTOOL ?? path.join(source, 'build/release/qbtool');
const site = process.env.QBTOOL_WEB ?? path.join(source, 'build/web');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbweb-offline-'));
const closing = [];
after(async () => {
  for (const close of closing) await close();
  fs.rmSync(work, { recursive: true, force: true });
});

let folders = 0;
function freshDir(name) {
  const dir = path.join(work, `${name}-${++folders}`);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// The native tool in `dir`; stops the test when it fails.
function tool(dir, ...args) {
  const r = spawnSync(native, args, { cwd: dir });
  assert.equal(r.status, 0, `qbtool ${args.join(' ')}: ${r.stdout}${r.stderr}`);
  return r.stdout;
}

// A fresh Chromium (closed after the tests): {browser, page, cdp}.
async function browse() {
  const browser = await launch(freshDir('profile'));
  closing.push(() => browser.close());
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  const cdp = await browser.target().createCDPSession();
  return { browser, page, cdp };
}

// The site served from `folder` until the tests end (or `stop()`).
async function serveFolder(folder) {
  const { server, origin } = await serve(folder);
  const stop = async () => {
    if (server.exitCode !== null || server.signalCode !== null) return;
    server.kill();
    await once(server, 'exit');
  };
  closing.push(stop);
  return { origin, stop };
}

// Both examples through the page, as the native tool reads and writes them:
// test.qb decompiled (its text and table file) and compiled back, and
// example.qbs compiled with the table file that comes with it.
async function examplesRoundTrip({ page, cdp }) {
  const dir = freshDir('examples');
  for (const f of ['test.qb', 'example.qbs', 'example.qbs_table.qbi']) fs.copyFileSync(path.join(source, 'examples', f), path.join(dir, f));
  const text = tool(dir, '-d', 'test.qb');
  fs.writeFileSync(path.join(dir, 'test.qbs'), text);
  tool(dir, '-c', 'test.qbs');
  tool(dir, '-c', 'example.qbs');
  const download = (selector) => downloadBy(page, cdp, freshDir('download'), selector);

  await page.click('button.example[data-file="examples/test.qb"]');
  await waitStatus(page, 'test.qb: decompiled');
  assert.deepEqual((await download('#download-text')).bytes, text);
  assert.deepEqual((await download('#download-table')).bytes, fs.readFileSync(path.join(dir, 'test.qb_table.qbi')));
  await page.click('#compile');
  await waitStatus(page, 'compiled');
  assert.deepEqual((await download('#download-qb')).bytes, fs.readFileSync(path.join(dir, 'test.qbs.qb')));

  await page.click('button.example[data-file="examples/example.qbs"]');
  await page.waitForFunction(() => document.getElementById('table-name').textContent === 'example.qbs_table.qbi');
  await page.click('#compile');
  await waitStatus(page, 'compiled');
  assert.deepEqual((await download('#download-qb')).bytes, fs.readFileSync(path.join(dir, 'example.qbs.qb')));
}

// The names of the page's caches, and the addresses each one holds.
const cached = (page) =>
  page.evaluate(async () => {
    const all = {};
    for (const name of await caches.keys()) all[name] = (await (await caches.open(name)).keys()).map((r) => r.url);
    return all;
  });

test('after one visit the page works with its server gone, from a cache of the site\'s own files only', async () => {
  const { origin, stop } = await serveFolder(site);
  const opened = await browse();
  const { page } = opened;
  await page.goto(origin, { waitUntil: 'load' });
  await waitStatus(page, 'Ready.');
  await page.evaluate(() => navigator.serviceWorker.ready);

  const caches = await cached(page);
  assert.equal(Object.keys(caches).length, 1, JSON.stringify(caches));
  for (const url of Object.values(caches)[0]) {
    assert.ok(url.startsWith(origin), url);
    assert.ok(fs.existsSync(path.join(site, url.slice(origin.length))), `${url} is not a file of the site`);
  }

  await stop();
  await assert.rejects(fetch(origin));
  await page.reload({ waitUntil: 'load' });
  await waitStatus(page, 'Ready.');
  await examplesRoundTrip(opened);
});

test('a new build replaces the cached files, and the older cache is dropped', async () => {
  // A copy of the site, and a module that differs from its own by a comment.
  const copy = freshDir('site');
  fs.cpSync(site, copy, { recursive: true });
  const module = freshDir('module');
  const marker = `// another build ${process.pid}\n`;
  fs.writeFileSync(path.join(module, 'qbtool.js'), fs.readFileSync(path.join(site, 'qbtool.js'), 'utf8') + marker);
  fs.copyFileSync(path.join(module, 'qbtool.js'), path.join(module, 'qbtool-single.js'));
  fs.copyFileSync(path.join(site, 'qbtool.wasm'), path.join(module, 'qbtool.wasm'));

  const { origin } = await serveFolder(copy);
  const { page } = await browse();
  await page.goto(origin, { waitUntil: 'load' });
  await waitStatus(page, 'Ready.');
  await page.evaluate(() => navigator.serviceWorker.ready);
  const before = Object.keys(await cached(page));
  assert.equal(before.length, 1);

  const built = spawnSync('bash', [path.join(source, 'web/build.sh'), module, copy], { encoding: 'utf8' });
  assert.equal(built.status, 0, built.stderr);
  // Loaded again, the page finds the new service worker, which takes over
  // and is named.
  await page.reload({ waitUntil: 'load' });
  await waitStatus(page, 'A new build of this page is in place: reload the page to use it.');
  await page.waitForFunction(
    async (old) => {
      const names = await caches.keys();
      return names.length === 1 && names[0] !== old;
    },
    { timeout: 30000 },
    before[0],
  );
  await page.reload({ waitUntil: 'load' });
  await waitStatus(page, 'Ready.');
  const served = await page.evaluate(() => fetch('qbtool.js').then((r) => r.text()));
  assert.ok(served.endsWith(marker), 'the page still gets the older build\'s qbtool.js');
});

test('the single file from disk: the examples, and an archive member compiled and put back', async () => {
  const opened = await browse();
  const { page, cdp } = opened;
  await page.goto(pathToFileURL(path.join(site, 'qbtool.html')).href, { waitUntil: 'load' });
  await waitStatus(page, 'Ready.');
  await examplesRoundTrip(opened);

  const dir = freshDir('archive');
  fs.copyFileSync(path.join(source, 'examples/test.qb'), path.join(dir, 'test.qb'));
  tool(dir, '-p', 'new', 'a.prd');
  tool(dir, '-p', 'put', 'a.prd', 'test.qb', 'scripts\\test.qb');
  fs.copyFileSync(path.join(dir, 'a.prd'), path.join(work, 'a.prd'));
  fs.writeFileSync(path.join(dir, 'test.qbs'), tool(dir, '-d', 'test.qb'));
  tool(dir, '-c', 'test.qbs');
  tool(dir, '-p', 'put', 'a.prd', 'test.qbs.qb', 'scripts\\test.qb');

  await (await page.$('#open')).uploadFile(path.join(work, 'a.prd'));
  await waitStatus(page, 'a.prd: 1 members.');
  await page.click('#members tbody tr:first-child');
  await waitStatus(page, 'test.qb: decompiled');
  await page.click('#compile');
  await waitStatus(page, 'compiled');
  await page.click('#put-back');
  await waitStatus(page, 'put back into a.prd');
  const archive = await downloadBy(page, cdp, freshDir('download'), '#download-archive');
  assert.deepEqual(archive.bytes, fs.readFileSync(path.join(dir, 'a.prd')));
});

test('the served page opened from disk says to serve it, or to open the single file', async () => {
  const { page } = await browse();
  await page.goto(pathToFileURL(path.join(site, 'index.html')).href, { waitUntil: 'load' });
  const status = await page.$eval('#status', (e) => ({ className: e.className, text: e.textContent }));
  assert.equal(status.className, 'error');
  assert.match(status.text, /must be served.*qbtool\.html/);
});
