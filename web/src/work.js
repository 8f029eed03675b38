// Keeping the page's work across a reload or a closed tab: what changed is
// written to the browser's store (store.js) as soon as the write before it is
// done. The line under the status says when work was restored, or that the
// browser refused to keep it; the page works on either way.
import { $ } from './dom.js';
import { clearAll, loadAll, saveAll } from './store.js';

const pending = new Map(); // key -> value, or a function that gives it when written
const removed = new Set();
let writing = false;
const later = new Map(); // key -> timer of keepLater

function showLine(text, isError = false) {
  $('saved').hidden = !text;
  $('saved').className = isError ? 'error' : '';
  $('saved-text').textContent = text;
}

// Where the writes are, for a look from outside: saving, saved or refused.
function mark(how) {
  $('saved').dataset.state = how;
}

function refusedBy(e) {
  showLine(
    `This browser refused to keep your work (${e?.name ?? 'no storage'}): a reload or a closed tab would lose it. ` +
      'The page works on.',
    true,
  );
}

async function write() {
  if (writing || (pending.size === 0 && removed.size === 0)) return;
  writing = true;
  mark('saving');
  const values = {};
  const taken = [...pending];
  const gone = [...removed];
  pending.clear();
  removed.clear();
  try {
    // A value may take several turns of the page to make (a long text goes a slice at a time).
    for (const [key, value] of taken) values[key] = typeof value === 'function' ? await value() : value;
    await saveAll(values, gone);
  } catch (e) {
    // Tried again with the next change, under what changed since.
    for (const [key, value] of taken) if (!pending.has(key) && !removed.has(key)) pending.set(key, value);
    for (const key of gone) if (!pending.has(key)) removed.add(key);
    writing = false;
    mark('refused');
    refusedBy(e);
    return;
  }
  writing = false;
  if ($('saved').className === 'error') showLine('');
  if (pending.size || removed.size) write();
  else mark(later.size ? 'saving' : 'saved');
}

// Keeps `value` under `key`; a function is called for the value (or a
// promise of it) when it is written.
export function keep(key, value) {
  clearTimeout(later.get(key));
  later.delete(key);
  pending.set(key, value);
  removed.delete(key);
  write();
}

// Keeps what `value()` gives under `key` once `key` has had no call for `ms`:
// for what changes with every keystroke and is costly to take (a long text).
// The page counts as saving meanwhile.
export function keepLater(key, value, ms) {
  clearTimeout(later.get(key));
  mark('saving');
  later.set(
    key,
    setTimeout(() => {
      later.delete(key);
      keep(key, value);
    }, ms),
  );
}

export function forget(key) {
  pending.delete(key);
  removed.add(key);
  write();
}

// The page starts: the work kept from the last visit ({key: value}), or
// nothing after "Clear saved work" or when the browser keeps nothing.
const CLEARING = 'qbtool-clear-saved-work';
export async function keptWork() {
  let clearing = false;
  try {
    clearing = sessionStorage.getItem(CLEARING) !== null;
    sessionStorage.removeItem(CLEARING);
  } catch {
    // No session storage: nothing was asked to be cleared.
  }
  try {
    if (clearing) {
      await clearAll();
      showLine('The saved work was cleared.');
      return {};
    }
    return await loadAll();
  } catch (e) {
    mark('refused');
    refusedBy(e);
    return {};
  }
}

// Says what was restored: `parts` name it.
export function sayRestored(parts) {
  if (parts.length) showLine(`Restored from your last visit: ${parts.join('; ')}.`);
}

// "Clear saved work": the page starts afresh, without the kept work. Cleared
// by the next page, so that staying on this one (when leaving is refused)
// keeps everything.
let clearOnLeave = false;
window.addEventListener('pagehide', () => {
  if (!clearOnLeave) return;
  try {
    sessionStorage.setItem(CLEARING, '1');
  } catch {
    clearAll();
  }
});
export function startAfresh() {
  clearOnLeave = true;
  location.reload();
  // Leaving can be refused (unsaved changes): the next thing done on this page says it was.
  setTimeout(() => {
    const stay = () => (clearOnLeave = false);
    for (const type of ['pointerdown', 'keydown']) window.addEventListener(type, stay, { capture: true, once: true });
  });
}
