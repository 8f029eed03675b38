// The site served by `python3 -m http.server` on a free loopback port, and
// Debian's Chromium, headless, driven by puppeteer-core: what the page's test,
// its benchmark and its screenshot all start from.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

// Serves `site`; resolves to the server process and the page's address.
export async function serve(site) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1'], { cwd: site });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    server.stdout.on('data', (d) => {
      seen += d;
      const m = /port (\d+)/.exec(seen);
      if (m) resolve(m[1]);
    });
    server.on('exit', () => reject(new Error(`http.server ended: ${seen}`)));
  });
  return { server, origin: `http://127.0.0.1:${port}/` };
}

// Starts Chromium with a profile of its own in `profile`.
export function launch(profile) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    // Without the background networking flags Chromium's own connections go
    // out and are refused on a closed network; root needs --no-sandbox.
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The site served and opened in a fresh Chromium with its profile in
// `profile`, at `viewport`, once the tool in it has loaded: {page, cdp (the
// browser's own session, for downloads), close()}.
export async function openSite(site, profile, viewport) {
  const { server, origin } = await serve(site);
  const browser = await launch(profile);
  const page = await browser.newPage();
  await page.setViewport(viewport);
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  const cdp = await browser.target().createCDPSession();
  await page.goto(origin, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Ready.', { timeout: 30000 });
  return {
    page,
    cdp,
    close: async () => {
      await browser.close();
      server.kill();
    },
  };
}

// Waits until no job runs and the status line says `text`.
export async function waitStatus(page, text) {
  await page.waitForFunction(
    (t) => document.getElementById('status').className !== 'busy' && document.getElementById('status-text').textContent.includes(t),
    { timeout: 30000 },
    text,
  );
}

// Clicks `selector` and returns the one file it downloads into the fresh
// folder `dir`: {name, bytes}.
export async function downloadBy(page, cdp, dir, selector) {
  fs.mkdirSync(dir, { recursive: true });
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir, eventsEnabled: true });
  // Chromium reserves the file's name with an empty file while the bytes are
  // still on their way: the file is read once it says the download is done.
  let settled;
  const done = new Promise((resolve, reject) => {
    settled = (e) => {
      if (e.state === 'inProgress') return;
      cdp.off('Browser.downloadProgress', settled);
      if (e.state === 'completed') resolve();
      else reject(new Error(`the download from ${selector} was ${e.state}`));
    };
    cdp.on('Browser.downloadProgress', settled);
  });
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no download from ${selector}`)), 30000);
  });
  try {
    await page.click(selector);
    await Promise.race([done, late]);
  } finally {
    clearTimeout(timer);
    cdp.off('Browser.downloadProgress', settled);
  }
  for (let i = 0; i < 100; ++i) {
    const files = fs.readdirSync(dir);
    if (files.length === 1 && !files[0].endsWith('.crdownload')) {
      return { name: files[0], bytes: fs.readFileSync(path.join(dir, files[0])) };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no download from ${selector}: ${fs.readdirSync(dir).join(', ')}`);
}
