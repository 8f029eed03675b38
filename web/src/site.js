// Where the page's own files come from. Served, they are the site's files,
// kept for offline use by the service worker (sw.js). In the single file
// (qbtool.html, opened from disk, where nothing can be fetched) build.sh
// embeds them: the worker's script, with the module inside, and the examples.
import { $ } from './dom.js';

const embeddedWorker = $('embedded-worker');
const embeddedFiles = $('embedded-files') && JSON.parse($('embedded-files').textContent);

// The worker's script: the site's worker.js, or the embedded one from a Blob URL.
export function workerUrl() {
  if (!embeddedWorker) return 'worker.js';
  return URL.createObjectURL(new Blob([embeddedWorker.textContent], { type: 'text/javascript' }));
}

function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A file of the site (an example); one that cannot be fetched (offline, say) is named.
export async function siteFile(file) {
  if (embeddedFiles) {
    if (file in embeddedFiles) return fromBase64(embeddedFiles[file]);
    throw new Error(`${file} is not in this page.`);
  }
  let response;
  try {
    response = await fetch(file);
  } catch {
    throw new Error(`${file} could not be fetched: the site cannot be reached.`);
  }
  if (!response.ok) throw new Error(`${file} could not be fetched: ${response.status} ${response.statusText}`.trim() + '.');
  return new Uint8Array(await response.arrayBuffer());
}

// The served page keeps its files for offline use. When a newer build takes
// over while the page is open, `onNewBuild` runs: the page in front of the
// user is still the older one until it is loaded again.
export function keepOffline(onNewBuild) {
  if (embeddedWorker || !('serviceWorker' in navigator) || !window.isSecureContext) return;
  // The first build to take over a page loaded without one is not newer.
  let controlled = Boolean(navigator.serviceWorker.controller);
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (controlled) onNewBuild();
    controlled = true;
  });
  navigator.serviceWorker.register('sw.js').catch(() => {
    // Without it the page still works, online.
  });
}
