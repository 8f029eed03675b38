// The README's picture of the page: an archive made by the native tool, one
// member decompiled and compiled, in Chromium, headless.
//   node web/screenshot.mjs QBTOOL SITE OUT.png
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, serve } from '../tests/web/browser.mjs';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const [qbtool, site, out] = process.argv.slice(2).map((a) => path.resolve(a));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbweb-shot-'));
const run = (...args) => spawnSync(qbtool, args, { cwd: work, stdio: 'ignore' });
for (const f of ['test.qb', 'example.qbs', 'example.qbs_table.qbi']) fs.copyFileSync(path.join(source, 'examples', f), path.join(work, f));
run('-c', 'example.qbs');
run('-p', 'new', 'scripts.pre');
run('-p', 'put', 'scripts.pre', 'test.qb', 'scripts\\game\\test.qb');
run('-p', 'put', 'scripts.pre', 'example.qbs.qb', 'scripts\\game\\example.qb');
run('-p', 'putx', 'scripts.pre', 'test.qb', 'scripts\\menu\\stored.qb');

const { server, origin } = await serve(site);
const browser = await launch(path.join(work, 'profile'));
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 820 });
  await page.goto(origin, { waitUntil: 'load' });
  const status = (text) => page.waitForFunction((t) => document.getElementById('status-text').textContent.includes(t), {}, text);
  await status('Ready.');
  await (await page.$('#open')).uploadFile(path.join(work, 'scripts.pre'));
  await status('3 members');
  await page.click('#members tbody tr:nth-child(2)');
  await status('decompiled');
  await page.click('#compile');
  await status('compiled.');
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  server.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
