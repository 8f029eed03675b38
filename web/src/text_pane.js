// The text pane: the script text and its table file in two editors, the
// decompile that fills them, the compile, and their downloads.
import { $, baseName, download } from './dom.js';
import { TextEditor } from './editor.js';
import { LanguageHelp } from './language.js';
import { state } from './state.js';
import { say } from './status.js';
import { nameText, once, withTabs } from './text.js';
import { keep, keepLater } from './work.js';
import { call } from './worker_calls.js';

function clearCompiled() {
  state.compiled = null;
  $('download-qb').disabled = true;
  $('put-back').disabled = true;
}

// An edit makes the last compile's outcome old news: its line goes, and the
// status says the text changed since.
// The edited text is kept once typing pauses: taking it out of the editor is
// work on the whole text, too much for every keystroke of a long one.
const KEEP_AFTER_MS = 1000;
function edited() {
  if (state.compiled) say(`${state.doc.name}: changed since it was compiled.`);
  if ($('message').className === 'ok') showMessage('');
  clearCompiled();
  keepLater('texts', textsToKeep, KEEP_AFTER_MS);
}

// The texts as the language server reads them: the script with the table
// file being typed and the other files opened; a fix goes to the editor that
// holds its file (a name the module gives as a "file:" URI, or as the page named it).
const fileName = (uri) => baseName(decodeURIComponent(uri.replace(/^file:\/\//, '')));
function editorFor(uri) {
  const name = fileName(uri);
  if (state.doc && name === baseName(state.doc.name)) return scriptEditor.view;
  if (state.table.name && name === baseName(state.table.name)) return tableEditor.view;
  return null;
}
function helpFor(key, name, editor) {
  return new LanguageHelp(key, {
    name,
    encoding: () => editor().encoding,
    thug1: () => $('thug1').checked,
    openFiles: () => state.includes,
    editorFor,
  });
}

const scriptEditor = new TextEditor(
  $('script-editor'),
  edited,
  helpFor('script', () => state.doc?.name ?? 'untitled.qbs', () => scriptEditor),
);
const tableEditor = new TextEditor(
  $('table-editor'),
  edited,
  helpFor('table', () => state.table.name, () => tableEditor),
);

// ---- Work kept ----

// The text pane as it stands: {doc, table, script, tableText}, the last two
// the editors' snapshots.
function paneSnapshot() {
  return { doc: { ...state.doc }, table: { ...state.table }, script: scriptEditor.snapshot(), tableText: tableEditor.snapshot() };
}

// The edited texts of members other than the one open, by the member's name
// (its bytes in hex): the text pane as it was left.
const kept = new Map();
const keyOf = (nameBytes) => Array.from(nameBytes, (b) => b.toString(16).padStart(2, '0')).join('');

// The open texts, the members' edited texts and the table files opened go
// to the store after every change.
// A text decompiled without name lists is kept as the QB file it came from
// and decompiled again when it comes back (refillTexts): the text can be
// hundreds of times the file (a deep nesting indents every line), too much to
// copy into the store on the page's thread.
//
// The store takes an editor's bytes and edited text as Blobs, a long text
// made a slice at a time with the page free between slices, so that keeping
// it never holds the page up. Each is made once: texts are never changed,
// only replaced (the kept member texts are stored again with every change).
const SLICE = 1 << 18;
const blobs = new WeakMap(); // bytes or a Text -> its Blob
const nextTurn = () => new Promise((resolve) => setTimeout(resolve));

const restoredTexts = new WeakMap(); // a snapshot's part whose text was read from the store -> that Blob

async function blobOf(value) {
  if (value === null) return null;
  if (typeof value === 'function') value = value(); // bytes still to make
  let blob = blobs.get(value);
  if (blob) return blob;
  if (value instanceof Uint8Array) {
    blob = new Blob([value]);
  } else {
    const pieces = [];
    for (let from = 0; from < value.length; ) {
      let to = Math.min(from + SLICE, value.length);
      const piece = value.sliceString(from, to);
      // A character in two halves stays in one piece.
      const last = piece.charCodeAt(piece.length - 1);
      const whole = last >= 0xd800 && last < 0xdc00 && to < value.length ? piece + value.sliceString(to, ++to) : piece;
      pieces.push(new Blob([whole]));
      from = to;
      if (from < value.length) await nextTurn();
    }
    blob = new Blob(pieces);
  }
  blobs.set(value, blob);
  return blob;
}

// A text decompiled without name lists is kept without its bytes.
async function storedSnapshot(snapshot) {
  const { doc } = snapshot;
  const decompiled = doc.source && !doc.named;
  const stored = async (part) => ({
    bytes: decompiled ? null : await blobOf(part.bytes),
    // A text read from the store goes back as the Blob it came from (one an
    // earlier build stored as a string, as a Blob of it).
    text: typeof part.text === 'string' ? (restoredTexts.get(part) ?? new Blob([part.text])) : await blobOf(part.text),
    unsaved: part.unsaved,
  });
  return { ...snapshot, script: await stored(snapshot.script), tableText: await stored(snapshot.tableText) };
}

const textsToKeep = async () => {
  const current = state.doc ? paneSnapshot() : null;
  const others = [...kept.values()];
  const keptStored = [];
  for (const snapshot of others) keptStored.push(await storedSnapshot(snapshot));
  return { current: current && (await storedSnapshot(current)), kept: keptStored, includes: state.includes };
};

// The texts as the store gave them back: Blobs read again as bytes and strings.
export async function readStoredTexts(saved) {
  const read = async (part) => {
    if (part.bytes instanceof Blob) {
      const blob = part.bytes;
      part.bytes = new Uint8Array(await blob.arrayBuffer());
      blobs.set(part.bytes, blob);
    }
    if (part.text instanceof Blob) {
      restoredTexts.set(part, part.text);
      part.text = await part.text.text();
    }
  };
  for (const snapshot of [saved?.current, ...(saved?.kept ?? [])]) {
    if (!snapshot) continue;
    await read(snapshot.script);
    await read(snapshot.tableText);
  }
}

// The texts kept as their QB files, decompiled again as they were.
export async function refillTexts(saved) {
  for (const snapshot of [saved?.current, ...(saved?.kept ?? [])]) {
    if (!snapshot || snapshot.script.bytes !== null) continue;
    const { source, qbName, thug1, debug } = snapshot.doc;
    const r = await call('decompile', { data: source, name: qbName, thug1, debug }, `Reading ${snapshot.doc.name}`);
    snapshot.script.bytes = decompiledBytes(r);
    snapshot.tableText.bytes = r.table;
  }
}
function keepTexts() {
  keep('texts', textsToKeep);
}

// The text open is left: a member's edited text is kept.
export function keepOpenText() {
  if (state.doc?.memberName && (scriptEditor.edited || tableEditor.edited)) {
    kept.set(keyOf(state.doc.memberName), paneSnapshot());
    keepTexts();
  }
}

export const keptText = (nameBytes) => kept.get(keyOf(nameBytes));

function showSnapshot(snapshot, member) {
  openText(snapshot.script.bytes, snapshot.doc.name, { ...snapshot.doc, member });
  scriptEditor.restore(snapshot.script);
  openTable(snapshot.tableText.bytes, snapshot.table.name);
  tableEditor.restore(snapshot.tableText);
}

// Shows the kept text of the member at `index`.
export function showKeptText(snapshot, index) {
  showSnapshot(snapshot, index);
  kept.delete(keyOf(snapshot.doc.memberName));
  keepTexts();
}

export function forgetKeptTexts() {
  kept.clear();
  keepTexts();
}

// The texts kept from the last visit; `memberIndex(name)` finds a member in
// the archive restored (-1 when it is not there). Returns a few words for
// each thing restored.
export function restoreTexts(saved, memberIndex) {
  if (!saved) return [];
  const parts = [];
  state.includes = saved.includes ?? {};
  for (const snapshot of saved.kept ?? []) kept.set(keyOf(snapshot.doc.memberName), snapshot);
  const current = saved.current;
  if (current) {
    const doc = current.doc;
    const member = doc.memberName ? memberIndex(doc.memberName) : -1;
    if (member < 0) delete doc.memberName;
    showSnapshot(current, member);
    const edited = current.script.text !== null || current.tableText.text !== null;
    parts.push(`${doc.name}${edited ? ' (edited)' : ''}`);
  }
  if (kept.size) parts.push(`the edited text${kept.size === 1 ? '' : 's'} of ${kept.size} other member${kept.size === 1 ? '' : 's'}`);
  return parts;
}

// Whether a text holds edits not yet downloaded or put back.
export function textsUnsaved() {
  return scriptEditor.unsaved || tableEditor.unsaved || keptUnsaved();
}

// Whether a member text kept while others are open holds such edits.
export const keptUnsaved = () => [...kept.values()].some((k) => k.script.unsaved || k.tableText.unsaved);

// The text went into the archive, and the table file with it.
export function markTextSaved() {
  scriptEditor.unsaved = false;
  tableEditor.unsaved = false;
  keepTexts();
}

export function showMessage(text, ok = false) {
  const m = $('message');
  m.hidden = !text;
  m.textContent = text;
  m.className = ok ? 'ok' : '';
}

// Shows script text: `bytes` named `name`; `origin` says where it came from.
export function openText(bytes, name, origin = {}, shown = undefined) {
  keepOpenText();
  state.doc = { name, member: -1, ...origin };
  scriptEditor.open(bytes, shown);
  clearCompiled();
  showMessage('');
  $('text-pane').hidden = false;
  $('welcome').hidden = true;
  $('text-title').textContent = origin.member >= 0 ? `${name} (from ${state.archive.name})` : name;
  $('script-name').textContent = name;
  $('put-back').hidden = !(origin.member >= 0);
  say(`${name}: opened.`);
  keepTexts();
}

// Whether `bytes`, named `name`, are refused as script text (an image, say):
// then the refusal is on the status line, as a drop on the tool words it.
export async function refusedText(bytes, name) {
  const problem = await call('textProblem', { data: bytes, name });
  if (problem) say(problem.trim(), true);
  return problem !== null;
}

export function openTable(bytes, name, shown = undefined) {
  state.table = { name };
  tableEditor.open(bytes, shown);
  $('table-name').textContent = name || 'Table file';
  keepTexts();
}

// The name lists as the worker takes them; the key changes with the lists.
let namesKey = 0;
function namesArgs() {
  return { key: namesKey, lists: state.names.map((l) => l.bytes) };
}

function showNames(count) {
  const n = state.names.length;
  $('names').hidden = n === 0;
  $('names-text').textContent =
    n === 0 ? '' : `Names from ${state.names.map((l) => l.name).join(', ')}: ${count} checksum${count === 1 ? '' : 's'}`;
}

// Takes a name list (-n) for the decompiles from now on, and reads the QB
// file shown again with it.
export async function addNames(bytes, name) {
  state.names = [...state.names.filter((l) => l.name !== name), { name, bytes }];
  ++namesKey;
  const r = await call('setNames', namesArgs(), `Reading names from ${name}`);
  showNames(r.count);
  say(`${name}: ${r.count} names in use.`);
  await rereadQb();
}

export async function forgetNames() {
  state.names = [];
  ++namesKey;
  await call('setNames', namesArgs());
  showNames(0);
  say('The name lists are forgotten.');
  await rereadQb();
}

// The bytes of a decompile's text: made with its tabs when first asked, when
// the worker kept them apart.
const decompiledBytes = (r) => (r.tabRuns?.length ? once(() => withTabs(r.text, r.tabRuns)) : r.text);

// Decompiles a QB file into the editors.
export async function openQb(bytes, name, origin = {}) {
  const switches = { thug1: $('thug1').checked, debug: $('debug').checked };
  const r = await call('decompile', { data: bytes, name, ...switches, names: namesArgs() }, `Decompiling ${name}`);
  const doc = { qbName: name, source: bytes, ...switches, named: state.names.length > 0, ...origin };
  r.shown.tabRuns = r.tabRuns;
  openText(decompiledBytes(r), name.replace(/\.qb$/i, '') + '.qbs', doc, r.shown);
  openTable(r.table, `${name}_table.qbi`, r.tableShown);
  if (r.status !== 0) {
    // The text as far as it was read, with the reason where the reading
    // stopped: that place is marked (the last line holding it).
    const stop = r.stop.trim();
    const lines = scriptEditor.view.state.doc;
    let line = stop ? lines.lines : 0;
    while (line > 0 && !lines.line(line).text.includes(stop)) --line;
    if (line > 0) {
      const message = `Decompiling stopped at line ${line}, column ${lines.line(line).text.indexOf(stop) + 1}: ${stop}`;
      showMessage(message);
      scriptEditor.markStop({ line, message });
    } else {
      showMessage(`Decompiling stopped (status ${r.status})${stop ? `: ${stop}` : '.'}`);
    }
    say(`${name}: decompiling stopped.`, true);
  } else {
    say(`${name}: decompiled.`);
  }
}

// A QB file shown unchanged is read again, with the switches as they are now.
export async function rereadQb() {
  const doc = state.doc;
  if (doc?.source && !scriptEditor.edited) {
    await openQb(doc.source, doc.qbName, { member: doc.member, memberName: doc.memberName });
  }
}

// The bytes of an editor's text, or null when it holds a character that its
// encoding cannot write: that character is marked and nothing goes on.
function textBytes(editor, name, outcome) {
  const r = editor.encode(outcome);
  if (r.bytes) return r.bytes;
  showMessage(r.refused);
  say(`${name}: a character cannot be written in the text's encoding.`, true);
  return null;
}

export async function compile() {
  const doc = state.doc;
  scriptEditor.markStop(null);
  tableEditor.markStop(null);
  const text = textBytes(scriptEditor, doc.name, 'nothing was compiled');
  if (!text) return;
  const includes = { ...state.includes };
  if (state.table.name) {
    const table = textBytes(tableEditor, state.table.name, 'nothing was compiled');
    if (!table) return;
    includes[state.table.name] = table;
  }
  const r = await call('compile', { text, name: doc.name, thug1: $('thug1').checked, includes }, `Compiling ${doc.name}`);
  if (r.status === 0) {
    state.compiled = r.bytes;
    $('download-qb').disabled = false;
    $('put-back').disabled = false;
    showMessage(`Compiled: ${r.bytes.length} bytes.`, true);
    say(`${doc.name}: compiled.`);
    return;
  }
  let message = r.message.trim() || `The compile failed (status ${r.status}).`;
  // An include that was not opened: the page only has the files it was given.
  for (const missing of r.missing) {
    message += `\nOpen ${nameText(missing)} too (Open files…, or drop it on the page), then compile again.`;
  }
  showMessage(message);
  say(`${doc.name}: the compile failed.`, true);
  // The main text's place first; an error inside the table file is also shown there.
  if (r.stop.length > 0) scriptEditor.markStop({ line: r.stop[0].line, message });
  const last = r.stop[r.stop.length - 1];
  if (r.stop.length > 1 && baseName(last.text) === baseName(state.table.name)) {
    tableEditor.markStop({ line: last.line, message });
  }
}

// The name the QB file is saved under: the QB file it came from, or what -c writes.
function qbName(doc) {
  if (doc.member >= 0) return baseName(nameText(doc.memberName));
  return doc.qbName ?? `${doc.name}.qb`;
}

export function downloadQb() {
  download(state.compiled, qbName(state.doc));
}

export function downloadText() {
  const bytes = textBytes(scriptEditor, state.doc.name, 'nothing was downloaded');
  if (!bytes) return;
  download(bytes, state.doc.name, 'text/plain');
  scriptEditor.unsaved = false;
  keepTexts();
}

export function downloadTable() {
  const name = state.table.name || 'table.qbi';
  const bytes = textBytes(tableEditor, name, 'nothing was downloaded');
  if (!bytes) return;
  download(bytes, name, 'text/plain');
  tableEditor.unsaved = false;
  keepTexts();
}
