// The page's speed next to the native build's, in one run: decompile and
// compile of a 4 MiB input (bench/make_inputs) by the native binary, whole
// process, and by the page's worker in Debian's Chromium, headless, timed in
// the page from the request to the answer (the bytes' way into the module and
// out again included). Goal: the page within twice the native time.
// Then what a user does on the page, from the action to its result drawn,
// with the page thread's long tasks meanwhile (goal: none over 50 ms): a QB
// file nested 20,000 deep (goal 2x native), a member of about 107 KB clicked
// (goal 100 ms), a keystroke in a 20 MB text until it is kept, and an archive
// of 5,000 members opened, sorted and filtered (goal 100 ms, or 2x native).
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
  // On the page as a user sees it, from the action to its result drawn, with
  // the page thread's long tasks meanwhile, beside the native tool's run that
  // does the same work.
  const shownPage = await browser.newPage();
  await shownPage.setViewport({ width: 1400, height: 900 });
  await shownPage.evaluateOnNewDocument(() => {
    window.longTasks = [];
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.longTasks.push(Math.round(e.duration));
    }).observe({ type: 'longtask' });
  });
  await shownPage.goto(origin, { waitUntil: 'load' });
  await shownPage.waitForFunction(() => document.getElementById('status-text').textContent === 'Ready.', { timeout: 60000 });
  // The page's clock at the first frame that draws what `done` (run in the
  // page) sees.
  const frameWhen = async (done, arg) =>
    (await shownPage.waitForFunction(`(${done})(${JSON.stringify(arg)}) && performance.now()`, { timeout: 600000, polling: 'raf' })).jsonValue();
  const status = (text) =>
    frameWhen((t) => document.getElementById('status').className !== 'busy' && document.getElementById('status-text').textContent.startsWith(t), text);
  const settled = () => shownPage.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300))));
  const shown = []; // [what, input, native ms, page ms, goal ms, long tasks]
  // `act()` resolves to the page's clock when its result is drawn; the long
  // tasks are counted until the page has settled after it (the colours of a text come then).
  async function measure(what, input, nativeMs, goalMs, act) {
    await settled();
    await shownPage.evaluate(() => (window.longTasks.length = 0));
    const start = await shownPage.evaluate(() => performance.now());
    const pageMs = Math.round((await act()) - start);
    await settled();
    shown.push([what, input, nativeMs, pageMs, goalMs, await shownPage.evaluate(() => window.longTasks.slice())]);
  }
  const open = (file) => shownPage.$('#open').then((input) => input.uploadFile(path.join(work, file)));

  // A QB file of structures nested 20,000 deep: a text hundreds of times its size.
  const depth = 20000;
  fs.writeFileSync(
    path.join(work, 'nested.qbs'),
    '#addx 0x00000001 "a"\n#addx 0x00000002 "b"\n#addx 0x00000003 "c"\n:i $a$ = :s{\n' +
      ':i $b$ = :s{\n'.repeat(depth - 1) + ':i $c$ = %i(1,00000001)\n' + ':i :s}\n'.repeat(depth),
  );
  spawnSync(native, ['-c', 'nested.qbs'], { cwd: work, stdio: 'ignore' });
  fs.renameSync(path.join(work, 'nested.qbs.qb'), path.join(work, 'nested.qb'));
  const nestedNative = nativeBest(['-d', 'nested.qb']);
  await measure('decompile, picked to drawn', `nested.qb (${depth} deep)`, nestedNative, 2 * nestedNative, async () => {
    await open('nested.qb');
    return status('nested.qb: decompiled.');
  });

  // A member of about 107 KB, cut from the generated script at a statement,
  // in an archive: clicked to its text drawn.
  const lines = text.toString('latin1').split('\n');
  let cut = 0;
  for (let size = 0; cut < lines.length && (size < 255000 || !lines[cut].startsWith(':i $')); ++cut) size += lines[cut].length + 1;
  fs.writeFileSync(path.join(work, 'member.qbs'), lines.slice(0, cut).join('\n') + '\n');
  spawnSync(native, ['-c', 'member.qbs'], { cwd: work, stdio: 'ignore' });
  fs.renameSync(path.join(work, 'member.qbs.qb'), path.join(work, 'member.qb'));
  const memberKib = Math.round(fs.statSync(path.join(work, 'member.qb')).size / 1024);
  spawnSync(native, ['-p', 'new', 'member.prd'], { cwd: work, stdio: 'ignore' });
  spawnSync(native, ['-p', 'put', 'member.prd', 'member.qb', 'scripts\\member.qb'], { cwd: work, stdio: 'ignore' });
  await open('member.prd');
  await status('member.prd: 1 member');
  const memberNative = nativeBest(['-d', 'member.qb']);
  for (const time of ['first', 'again']) {
    await measure(`member clicked to drawn (${time})`, `member.qb (${memberKib} KiB)`, memberNative, 100, async () => {
      await shownPage.evaluate(() => (document.getElementById('status-text').textContent = ''));
      await shownPage.click('#members tbody tr[data-index="0"]');
      return status('member.qb: decompiled.');
    });
  }

  // One character typed into a 20 MB text, and the text kept in the store.
  const long = ':i $value$ = %i(12345,00003039) // a line of about sixty characters\n';
  fs.writeFileSync(path.join(work, 'long.qbs'), long.repeat(Math.ceil((20 << 20) / long.length)));
  await open('long.qbs');
  await status('long.qbs: opened.');
  await shownPage.waitForFunction(() => document.getElementById('saved').dataset.state === 'saved', { timeout: 60000 });
  await shownPage.click('#script-editor .cm-content');
  await measure('a keystroke, kept after the 1 s pause', 'long.qbs (20 MiB)', null, null, async () => {
    await shownPage.keyboard.type('x');
    return frameWhen(() => document.getElementById('saved').dataset.state === 'saved');
  });

  // 5,000 members in 50 folders: opened, sorted by size, filtered.
  const count = 5000;
  for (let i = 0; i < count; ++i) {
    const sub = path.join(work, 'big', 'Scripts', `a${i % 10}`, `b${Math.floor(i / 10) % 5}`);
    fs.mkdirSync(sub, { recursive: true });
    fs.writeFileSync(path.join(sub, `f${i}.txt`), `${'ab'.repeat((i * 7919) % 61)}${i}\n`);
  }
  spawnSync(native, ['big'], { cwd: work, stdio: 'ignore' });
  const listNative = nativeBest(['-p', 'list', 'big.pre']);
  await measure('archive opened, table drawn', `big.pre (${count} members)`, listNative, Math.max(100, 2 * listNative), async () => {
    await open('big.pre');
    return status(`big.pre: ${count} members.`);
  });
  await measure('sorted by size', `big.pre (${count} members)`, null, 100, async () => {
    await shownPage.click('button.sort[data-key="size"]');
    return frameWhen(() => document.querySelector('button.sort[data-key="size"]').parentElement.getAttribute('aria-sort') === 'ascending');
  });
  const pattern = 'scripts\\a3\\**';
  const filterNative = nativeBest(['-p', 'list', 'big.pre', pattern]);
  await measure('filtered', `big.pre (${count} members)`, filterNative, Math.max(100, 2 * filterNative), async () => {
    await shownPage.$eval('#member-filter', (e, p) => {
      e.value = p;
      e.dispatchEvent(new Event('input'));
    }, pattern);
    return frameWhen(() => Number(document.getElementById('members').getAttribute('aria-rowcount')) - 1 === 500);
  });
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
  console.log('\n| on the page | input | native | page (action to drawn) | goal | long tasks over 50 ms |');
  console.log('|---|---|---:|---:|---:|---|');
  for (const [what, input, n, p, goal, tasks] of shown) {
    const over = tasks.filter((d) => d > 50);
    console.log(`| ${what} | ${input} | ${n === null ? '' : `${n.toFixed(1)} ms`} | ${p} ms | ` +
      `${goal === null ? '' : `${Math.round(goal)} ms`} | ${over.length ? over.join(', ') + ' ms' : 'none'} |`);
  }
  console.log();
  for (const [what, input, , p, goal, tasks] of shown) {
    const over = tasks.filter((d) => d > 50);
    const checks = [[over.length === 0, `no long task over 50 ms: ${what}, ${input}`]];
    if (goal !== null) checks.push([p <= goal, `${what}, ${input}: within ${Math.round(goal)} ms (${p} ms)`]);
    for (const [ok, line] of checks) {
      if (!ok) ++missed;
      console.log(`  [${ok ? 'ok' : 'MISSED'}] ${line}`);
    }
  }
  process.exitCode = missed ? 1 : 0;
} finally {
  await browser.close();
  server.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
