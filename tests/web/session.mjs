// What the page's tests share: the native tool, a work folder, the site in
// Chromium (browser.mjs) and the steps a test takes on the page. QBTOOL is the
// native binary, QBTOOL_WEB the site `make web` lays out.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { downloadBy, launch, serve, waitStatus } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const source = path.resolve(here, '../..');
const native = process.env.QBTOOL ?? path.join(source, 'build/release/qbtool');
const site = process.env.QBTOOL_WEB ?? path.join(source, 'build/web');

export const read = (...p) => fs.readFileSync(path.join(...p));

// The native tool in `dir`; its status and standard output.
export function tool(dir, ...args) {
  const r = spawnSync(native, args, { cwd: dir });
  return { status: r.status, stdout: r.stdout };
}

// A page session: `start()` serves the site and opens it in a browser of its
// own profile; the methods are the steps tests take on it.
export class Session {
  constructor(prefix) {
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    this.downloads = 0;
  }

  freshDir(name) {
    const dir = path.join(this.work, name);
    fs.mkdirSync(dir, { recursive: true });
    return dir;
  }

  async start() {
    ({ server: this.server, origin: this.origin } = await serve(site));
    this.browser = await launch(this.freshDir('profile'));
    this.page = await this.browser.newPage();
    await this.page.setViewport({ width: 1400, height: 900 });
    this.page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
    this.cdp = await this.browser.target().createCDPSession();
    await this.page.goto(this.origin, { waitUntil: 'load' });
    await this.waitStatus('Ready.');
  }

  async stop() {
    await this.browser?.close();
    this.server?.kill();
    fs.rmSync(this.work, { recursive: true, force: true });
  }

  async statusText() {
    return this.page.$eval('#status-text', (e) => e.textContent);
  }

  async waitStatus(text) {
    await waitStatus(this.page, text);
  }

  // Waits until no job runs in the worker.
  async idle() {
    await this.page.waitForFunction(() => document.getElementById('status').className !== 'busy', { timeout: 30000 });
  }

  // Clicks `selector` and returns the bytes of the one file it downloads.
  async downloadBy(selector) {
    return downloadBy(this.page, this.cdp, this.freshDir(`download-${++this.downloads}`), selector);
  }

  async openFiles(...files) {
    const input = await this.page.$('#open');
    await input.uploadFile(...files);
  }

  // Puts the script editor's cursor at the start of line `line` (from 1).
  async goToLine(line) {
    const keyboard = this.page.keyboard;
    await this.page.click('#script-editor .cm-content');
    await keyboard.down('Control');
    await keyboard.press('Home');
    await keyboard.up('Control');
    for (let i = 1; i < line; ++i) await keyboard.press('ArrowDown');
  }

  // Edits the script editor: line `line` (from 1) becomes `text`.
  async replaceLine(line, text) {
    const keyboard = this.page.keyboard;
    await this.goToLine(line);
    await keyboard.press('End');
    // Home stops after the indentation first.
    await keyboard.down('Shift');
    await keyboard.press('Home');
    await keyboard.press('Home');
    await keyboard.up('Shift');
    await keyboard.type(text);
  }

  async memberRow(name) {
    const rows = await this.page.$$eval('#members tbody tr', (trs) =>
      trs.map((tr) => [...tr.cells].map((c) => c.textContent)),
    );
    const index = rows.findIndex((r) => r[0] === name);
    assert.notEqual(index, -1, `no row ${name} in ${JSON.stringify(rows)}`);
    return { index, cells: rows[index], selector: `#members tbody tr:nth-child(${index + 1})` };
  }
}
