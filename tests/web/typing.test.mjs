// The language server's help in the page's editor: a finding marked at its
// token as it is typed and gone when fixed, its quick fix, a finding in the
// table file typed beside the text, hover and completion.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Session, source } from './session.mjs';

const session = new Session('qbweb-typing-');
let page;

before(async () => {
  await session.start();
  page = session.page;
  const dir = session.freshDir('texts');
  for (const f of ['example.qbs', 'example.qbs_table.qbi']) fs.copyFileSync(path.join(source, 'examples', f), path.join(dir, f));
  await session.openFiles(path.join(dir, 'example.qbs'), path.join(dir, 'example.qbs_table.qbi'));
  await page.waitForFunction(() => document.getElementById('table-name').textContent === 'example.qbs_table.qbi');
});

after(() => session.stop());

// The marks in the script editor: [severity, marked text, line text].
const marks = (editor) =>
  page.$$eval(`${editor ?? '#script-editor'} [class*="cm-lintRange-"]`, (spans) =>
    spans.map((s) => [s.className.match(/cm-lintRange-(\w+)/)[1], s.textContent, s.closest('.cm-line').textContent]),
  );

async function waitMarks(wanted, editor) {
  const seen = () => marks(editor).then((m) => JSON.stringify(m));
  await page
    .waitForFunction(
    (w, e) => {
      const spans = [...document.querySelectorAll(`${e} [class*="cm-lintRange-"]`)];
      return JSON.stringify(spans.map((s) => s.textContent)) === JSON.stringify(w);
    },
    { timeout: 15000 },
    wanted,
    editor ?? '#script-editor',
  )
    .catch(async (e) => {
      throw new Error(`waiting for marks on ${JSON.stringify(wanted)}, seen ${await seen()}: ${e.message}`);
    });
}

// The message shown when pointing at the mark of `text`, and the buttons of its fixes.
async function pointAt(text) {
  const spans = await page.$$('#script-editor [class*="cm-lintRange-"]');
  for (const span of spans) {
    if ((await span.evaluate((e) => e.textContent)) !== text) continue;
    await span.hover();
    await page.waitForSelector('.cm-tooltip-lint .cm-diagnosticText', { timeout: 10000 });
    return page.$eval('.cm-tooltip-lint', (t) => ({
      message: t.querySelector('.cm-diagnosticText').textContent,
      fixes: [...t.querySelectorAll('.cm-diagnosticAction')].map((b) => b.textContent),
    }));
  }
  throw new Error(`no mark on ${text}`);
}

const lineText = (n) => page.$eval(`#script-editor .cm-line:nth-child(${n})`, (e) => e.textContent);

test('the example has no errors; a keyword mistyped is marked at the word, and goes when fixed', async () => {
  await waitMarks([]);
  const line = (await lineText(10)).trimStart();
  assert.equal(line, ':i if $score$ > %i(100,00000064)');
  await session.replaceLine(10, line.replace(':i if', ':i iff'));
  await waitMarks(['iff']);
  assert.deepEqual(await marks(), [['error', 'iff', line.replace(':i if', ':i iff')]]);
  const { message, fixes } = await pointAt('iff');
  assert.match(message, /'iff' is not a keyword; did you mean 'if'\?$/);
  assert.deepEqual(fixes, ["Change 'iff' to 'if'"]);
  await session.replaceLine(10, line);
  await waitMarks([]);
});

test('an unknown name: its fix changes it to the name meant; a declaration typed in the table is read', async () => {
  const line = (await lineText(7)).trimStart();
  assert.equal(line, ':i $score$ = %i(250,000000fa)');
  await session.replaceLine(7, ':i $scroe$ = %i(250,000000fa)');
  await waitMarks(['scroe']);
  const { message, fixes } = await pointAt('scroe');
  assert.match(message, /Did you mean 'score'\?$/);
  assert.deepEqual(fixes, ["Change 'scroe' to 'score'", "Declare 'scroe' in example.qbs_table.qbi"]);
  await page.click('.cm-tooltip-lint .cm-diagnosticAction');
  await waitMarks([]);
  assert.equal((await lineText(7)).trimStart(), line);

  // Another name, declared by its fix in the table file beside the text.
  await session.replaceLine(7, ':i $Fresh$ = %i(250,000000fa)');
  await waitMarks(['Fresh']);
  await pointAt('Fresh');
  await page.click('.cm-tooltip-lint .cm-diagnosticAction:last-child');
  await waitMarks([]);
  const table = await page.$$eval('#table-editor .cm-line', (ls) => ls.map((l) => l.textContent));
  assert.ok(table.some((l) => /^#addx 0x[0-9a-f]{8} "Fresh"/.test(l)), table.join('\n'));
  await session.replaceLine(7, line);
  await waitMarks([]);
});

test('hover tells what a name is; completion offers the names after "$"', async () => {
  // The middle of the name "score" on line 7, where the mouse rests.
  const at = await page.evaluate(() => {
    const line = document.querySelector('#script-editor .cm-line:nth-child(7)');
    const walk = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      const k = node.data.indexOf('score');
      if (k < 0) continue;
      const range = document.createRange();
      range.setStart(node, k + 1);
      range.setEnd(node, k + 3);
      const box = range.getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    }
    return null;
  });
  assert.ok(at, 'the name is drawn');
  await page.mouse.move(at.x, at.y);
  const hover = await page.waitForSelector('.cm-tooltip-hover .cm-qb-hover', { timeout: 10000 });
  const said = await hover.evaluate((e) => e.textContent);
  assert.match(said, /table: 0xcd66c8ae, declared at example\.qbs_table\.qbi line 5/);
  await page.mouse.move(0, 0);

  await session.goToLine(7);
  await page.keyboard.press('End');
  await page.keyboard.type(' $Sho');
  await page.waitForSelector('.cm-tooltip-autocomplete', { timeout: 10000 });
  const offered = await page.$$eval('.cm-tooltip-autocomplete li', (lis) => lis.map((li) => li.textContent));
  assert.ok(offered.some((o) => o.startsWith('ShowScore')), offered.join(', '));
  // Taken by a click: the editor ignores Enter for a moment after the list shows.
  const items = await page.$$('.cm-tooltip-autocomplete li');
  await items[offered.findIndex((o) => o.startsWith('ShowScore'))].click();
  await page.waitForFunction(
    () => document.querySelector('#script-editor .cm-line:nth-child(7)').textContent.endsWith('$ShowScore$'),
    { timeout: 10000 },
  );
  assert.equal((await lineText(7)).trimStart(), ':i $score$ = %i(250,000000fa) $ShowScore$');
});
