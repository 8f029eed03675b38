// The page's speed next to the native build's, in one run: decompile and
// compile of a 4 MiB input (bench/make_inputs) by the native binary, whole
// process, and by the page's worker in Debian's Chromium, headless, timed in
// the page from the request to the answer (the bytes' way into the module and
// out again included). Goal: the page within twice the native time.
//
//   node bench/web.mjs BENCH_BUILD SITE [--mib N] [--repeat N]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, serve } from '../tests/web/browser.mjs';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args.splice(at, 2)[1]) : fallback;
};
const mib = option('--mib', 4);
const repeat = option('--repeat', 5);
const [build, site] = args.map((a) => path.resolve(a));
const native = path.join(build, 'qbtool');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbweb-bench-'));

spawnSync(path.join(build, 'bench', 'make_inputs'), [work, String(mib)], { stdio: 'inherit' });
const qbName = `qb_${mib}.qb`;
const textName = `script_${mib}.qbs`;
fs.renameSync(path.join(work, `script_${mib}.txt`), path.join(work, textName));
const qb = fs.readFileSync(path.join(work, qbName));
const text = fs.readFileSync(path.join(work, textName));

function nativeBest(cmd) {
  let best = Infinity;
  for (let i = 0; i < repeat; ++i) {
    const start = process.hrtime.bigint();
    const r = spawnSync(native, cmd, { cwd: work, stdio: ['ignore', 'ignore', 'inherit'] });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (r.status !== 0) throw new Error(`${cmd.join(' ')}: status ${r.status}`);
    best = Math.min(best, ms);
  }
  return best;
}

const { server, origin } = await serve(site);
const browser = await launch(path.join(work, 'profile'));
let page;
try {
  page = await browser.newPage();
  await page.goto(origin, { waitUntil: 'load' });
  // The page's own worker, asked as the page asks it.
  const pageBest = (op, args) =>
    page.evaluate(
      async (op, args, repeat) => {
        const bytes = Uint8Array.from(atob(args.data64), (c) => c.charCodeAt(0));
        const worker = (window.benchWorker ??= new Worker('worker.js'));
        let id = 0;
        const ask = (message) =>
          new Promise((resolve, reject) => {
            const me = ++id;
            worker.onmessage = (e) => {
              if (e.data.id !== me || e.data.progress) return;
              if (e.data.error !== undefined) reject(new Error(e.data.error));
              else resolve(e.data.result);
            };
            worker.postMessage({ id: me, ...message });
          });
        await ask({ op: 'checksum', args: { name: '' } });
        let best = Infinity;
        for (let i = 0; i < repeat; ++i) {
          // A fresh copy each time: the page hands the worker a file it read.
          const request = { ...args, data: undefined, [args.field]: bytes.slice() };
          const start = performance.now();
          const r = await ask({ op, args: request });
          best = Math.min(best, performance.now() - start);
          if (r.status !== 0) throw new Error(`${op}: status ${r.status}`);
        }
        return best;
      },
      op,
      args,
      repeat,
    );

  const rows = [
    ['decompile', qbName, nativeBest(['-d', qbName]),
      await pageBest('decompile', { data64: qb.toString('base64'), field: 'data', name: qbName })],
    ['compile', textName, nativeBest(['-c', textName]),
      await pageBest('compile', { data64: text.toString('base64'), field: 'text', name: textName, includes: {} })],
  ];
  // From the file picked to its text drawn, on the page as a user sees it,
  // with the page thread's long tasks meanwhile: a QB file of structures
  // nested 20,000 deep (a text hundreds of times its size), beside the
  // native decompile of the same file.
  const depth = 20000;
  fs.writeFileSync(
    path.join(work, 'nested.qbs'),
    '#addx 0x00000001 "a"\n#addx 0x00000002 "b"\n#addx 0x00000003 "c"\n:i $a$ = :s{\n' +
      ':i $b$ = :s{\n'.repeat(depth - 1) + ':i $c$ = %i(1,00000001)\n' + ':i :s}\n'.repeat(depth),
  );
  spawnSync(native, ['-c', 'nested.qbs'], { cwd: work, stdio: 'ignore' });
  fs.renameSync(path.join(work, 'nested.qbs.qb'), path.join(work, 'nested.qb'));
  const shownPage = await browser.newPage();
  await shownPage.evaluateOnNewDocument(() => {
    window.longTasks = [];
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.longTasks.push(Math.round(e.duration));
    }).observe({ type: 'longtask' });
  });
  await shownPage.goto(origin, { waitUntil: 'load' });
  await shownPage.waitForFunction(() => document.getElementById('status-text').textContent === 'Ready.', { timeout: 60000 });
  await shownPage.evaluate(() => (window.longTasks.length = 0));
  const start = Date.now();
  await (await shownPage.$('#open')).uploadFile(path.join(work, 'nested.qb'));
  await shownPage.waitForFunction(() => document.getElementById('status-text').textContent === 'nested.qb: decompiled.', {
    timeout: 600000,
  });
  await shownPage.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
  const shownMs = Date.now() - start;
  const longTasks = await shownPage.evaluate(() => window.longTasks);
  const nestedNative = nativeBest(['-d', 'nested.qb']);
  await shownPage.close();

  const chromium = (await browser.version()).replace('HeadlessChrome/', '');
  console.log(`qbtool in the page against the native build, ${mib} MiB, best of ${repeat}, ` +
    `${os.cpus().length} cores, load average ${os.loadavg()[0].toFixed(2)}, Chromium ${chromium}\n`);
  console.log('| command | input | native (whole process) | page (worker round trip) | page / native |');
  console.log('|---|---|---:|---:|---:|');
  let missed = 0;
  for (const [command, input, n, p] of rows) {
    console.log(`| ${command} | ${input} | ${n.toFixed(1)} ms | ${p.toFixed(1)} ms | ${(p / n).toFixed(2)}x |`);
  }
  console.log();
  for (const [command, , n, p] of rows) {
    const ok = p <= 2 * n;
    if (!ok) ++missed;
    console.log(`  [${ok ? 'ok' : 'MISSED'}] ${command}: the page within 2x native (${(p / n).toFixed(2)}x)`);
  }
  console.log(`\n| shown on the page | input | native | page (picked to drawn) | page / native | long tasks over 50 ms |`);
  console.log('|---|---|---:|---:|---:|---|');
  const over = longTasks.filter((d) => d > 50);
  console.log(`| decompile | nested.qb (${depth} deep) | ${nestedNative.toFixed(1)} ms | ${shownMs} ms | ` +
    `${(shownMs / nestedNative).toFixed(2)}x | ${over.length ? over.join(', ') + ' ms' : 'none'} |`);
  const shownOk = shownMs <= 2 * nestedNative;
  if (!shownOk) ++missed;
  console.log(`  [${shownOk ? 'ok' : 'MISSED'}] nested.qb shown within 2x native`);
  console.log(`  [${over.length ? 'MISSED' : 'ok'}] no long task over 50 ms while it is shown`);
  if (over.length) ++missed;
  process.exitCode = missed ? 1 : 0;
} finally {
  await browser.close();
  server.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
