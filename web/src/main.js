// The page: files in by drop or picker, the archive's members in a table, the
// script text and its table file in two editors, and every job handed to the
// worker, which runs the tool itself.
import { EditorState, StateEffect, StateField } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  WidgetType,
  drawSelection,
  highlightActiveLine,
  keymap,
  lineNumbers,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';

import { qbsHighlight, qbsLanguage } from './qbs_mode.js';
import { hex32, latin1Bytes, latin1Text } from './tool.js';

const $ = (id) => document.getElementById(id);

// ---- The worker ----

let worker;
let nextId = 1;
const waiting = new Map();

function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = (event) => {
    const { id, result, error, progress } = event.data;
    const job = waiting.get(id);
    if (!job) return;
    if (progress) {
      showProgress(job.label, progress[0], progress[1]);
      return;
    }
    waiting.delete(id);
    if (waiting.size === 0) showIdle();
    if (error !== undefined) job.reject(new Error(error));
    else job.resolve(result);
  };
}

// Runs `op` in the worker; the status line says `label` until it is done.
function call(op, args, label) {
  const id = nextId++;
  showProgress(label);
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject, label });
    worker.postMessage({ id, op, args });
  });
}

// ---- Status line ----

function showProgress(label, done, total) {
  $('status').className = 'busy';
  $('status-text').textContent = label + '…' + (total ? ` ${done} of ${total}` : '');
  const bar = $('progress');
  bar.hidden = false;
  if (total) {
    bar.max = total;
    bar.value = done;
  } else {
    bar.removeAttribute('value');
  }
}

function showIdle() {
  $('progress').hidden = true;
  if ($('status').className === 'busy') {
    $('status').className = '';
    $('status-text').textContent = 'Ready.';
  }
}

function say(text, isError = false) {
  $('status').className = isError ? 'error' : '';
  $('status-text').textContent = text;
}

// ---- Text and bytes ----

// Script text is 8-bit: shown as UTF-8 when it is valid UTF-8, else byte for
// character, and turned back into the same bytes.
function decodeText(bytes) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes), utf8: true };
  } catch {
    return { text: latin1Text(bytes), utf8: false };
  }
}

function encodeText(text, utf8) {
  return utf8 || /[^\x00-\xff]/.test(text) ? new TextEncoder().encode(text) : latin1Bytes(text);
}

function download(bytes, name, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

const baseName = (name) => name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);

// ---- Editors ----

// Where a compile stopped: the line marked and the message below it.
const setStop = StateEffect.define();

class MessageWidget extends WidgetType {
  constructor(text) {
    super();
    this.text = text;
  }
  eq(other) {
    return other.text === this.text;
  }
  toDOM() {
    const div = document.createElement('div');
    div.className = 'cm-stop-message';
    div.textContent = this.text;
    return div;
  }
}

const stopField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const e of tr.effects) {
      if (e.is(setStop)) {
        if (!e.value) return Decoration.none;
        const line = tr.state.doc.line(Math.min(Math.max(e.value.line, 1), tr.state.doc.lines));
        return Decoration.set([
          Decoration.line({ class: 'cm-stop-line' }).range(line.from),
          Decoration.widget({ widget: new MessageWidget(e.value.message), block: true, side: 1 }).range(line.to),
        ]);
      }
    }
    return tr.docChanged ? Decoration.none : marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

function makeEditor(parent, onChange) {
  return new EditorView({
    parent,
    state: editorState('', '\n', onChange),
  });
}

function editorState(text, separator, onChange) {
  return EditorState.create({
    doc: text,
    extensions: [
      lineNumbers(),
      history(),
      drawSelection(),
      highlightActiveLine(),
      highlightSelectionMatches(),
      keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap]),
      qbsLanguage,
      qbsHighlight,
      stopField,
      EditorState.lineSeparator.of(separator),
      EditorView.updateListener.of((u) => {
        if (u.docChanged) onChange();
      }),
    ],
  });
}

// ---- What is open ----

const state = {
  archive: null, // the worker's member list and the archive's name
  // The text in the editor: where it came from and how to turn it back into bytes.
  doc: null, // {name, qbName, utf8, bytes, edited, member (index) | -1, memberName (bytes)}
  table: { name: '', utf8: false, bytes: null, edited: false },
  includes: {}, // other table files opened, by name
  compiled: null, // the QB file of the last clean compile of the text as it stands
};

const scriptEditor = makeEditor($('script-editor'), () => {
  if (state.doc) state.doc.edited = true;
  clearCompiled();
});
const tableEditor = makeEditor($('table-editor'), () => {
  state.table.edited = true;
  clearCompiled();
});

function setText(view, bytes, onChange) {
  const { text, utf8 } = decodeText(bytes);
  // Lines as the text has them, so that an unchanged text gives its own bytes.
  const separator = text.includes('\r\n') ? '\r\n' : '\n';
  view.setState(editorState(text, separator, onChange));
  return utf8;
}

function clearCompiled() {
  state.compiled = null;
  $('download-qb').disabled = true;
  $('put-back').disabled = true;
}

function showMessage(text, ok = false) {
  const m = $('message');
  m.hidden = !text;
  m.textContent = text;
  m.className = ok ? 'ok' : '';
}

function markStop(view, place) {
  view.dispatch({ effects: setStop.of(place) });
  if (place) {
    const line = view.state.doc.line(Math.min(Math.max(place.line, 1), view.state.doc.lines));
    view.dispatch({ effects: EditorView.scrollIntoView(line.from, { y: 'center' }) });
  }
}

// Shows script text: `bytes` named `name`; `origin` says where it came from.
function openText(bytes, name, origin = {}) {
  state.doc = { name, edited: false, member: -1, ...origin };
  state.doc.utf8 = setText(scriptEditor, bytes, () => {
    state.doc.edited = true;
    clearCompiled();
  });
  state.doc.bytes = bytes;
  clearCompiled();
  showMessage('');
  $('text-pane').hidden = false;
  $('welcome').hidden = true;
  $('text-title').textContent = origin.member >= 0 ? `${name} (from ${state.archive.name})` : name;
  $('script-name').textContent = name;
  $('put-back').hidden = !(origin.member >= 0);
  highlightMember();
}

function openTable(bytes, name) {
  state.table = { name, bytes, edited: false, utf8: false };
  state.table.utf8 = setText(tableEditor, bytes, () => {
    state.table.edited = true;
    clearCompiled();
  });
  $('table-name').textContent = name || 'Table file';
}

// Decompiles a QB file into the editors.
async function openQb(bytes, name, origin = {}) {
  const r = await call(
    'decompile',
    { data: bytes, name, thug1: $('thug1').checked, debug: $('debug').checked },
    `Decompiling ${name}`,
  );
  openText(r.text, name.replace(/\.qb$/i, '') + '.qbs', { qbName: name, source: bytes, ...origin });
  openTable(r.table, `${name}_table.qbi`);
  if (r.status !== 0) {
    // The text as far as it was read, and the reason at its end, as -d prints them.
    const lines = latin1Text(r.text).trimEnd().split('\n');
    showMessage(`Decompiling stopped (status ${r.status}): ${lines[lines.length - 1]}`);
    say(`${name}: decompiling stopped.`, true);
  } else {
    say(`${name}: decompiled.`);
  }
}

function textBytes(view, doc) {
  return doc.edited || !doc.bytes ? encodeText(view.state.doc.toString(), doc.utf8) : doc.bytes;
}

async function compile() {
  const doc = state.doc;
  const includes = { ...state.includes };
  if (state.table.name) includes[state.table.name] = textBytes(tableEditor, state.table);
  const r = await call(
    'compile',
    { text: textBytes(scriptEditor, doc), name: doc.name, thug1: $('thug1').checked, includes },
    `Compiling ${doc.name}`,
  );
  if (r.status === 0) {
    state.compiled = r.bytes;
    $('download-qb').disabled = false;
    $('put-back').disabled = false;
    markStop(scriptEditor, null);
    markStop(tableEditor, null);
    showMessage(`Compiled: ${r.bytes.length} bytes.`, true);
    say(`${doc.name}: compiled.`);
    return;
  }
  const message = r.message.trim() || `The compile failed (status ${r.status}).`;
  showMessage(message);
  say(`${doc.name}: the compile failed.`, true);
  // The main text's place first; an error inside the table file is also shown there.
  if (r.stop.length > 0) markStop(scriptEditor, { line: r.stop[0].line, message });
  const last = r.stop[r.stop.length - 1];
  if (r.stop.length > 1 && baseName(last.text) === baseName(state.table.name)) {
    markStop(tableEditor, { line: last.line, message });
  }
}

// The name the QB file is saved under: the QB file it came from, or what -c writes.
function qbName(doc) {
  if (doc.member >= 0) return baseName(latin1Text(doc.memberName));
  return doc.qbName ?? `${doc.name}.qb`;
}

// ---- The archive ----

function showArchive(list) {
  state.archive = list;
  $('archive-pane').hidden = false;
  $('welcome').hidden = true;
  $('archive-title').textContent = `${list.name}: ${list.members.length} members, ${list.size} bytes`;
  const body = $('members').tBodies[0];
  body.replaceChildren();
  list.members.forEach((m, index) => {
    const tr = document.createElement('tr');
    tr.dataset.index = index;
    const cell = (text, cls) => {
      const td = document.createElement('td');
      td.textContent = text;
      if (cls) td.className = cls;
      tr.append(td);
    };
    cell(latin1Text(m.name), 'name');
    cell(hex32(m.checksum), 'checksum');
    cell(String(m.fsize));
    cell(String(m.csize || m.fsize));
    cell(m.csize ? `${m.rate.toFixed(1)}%` : 'stored');
    const actions = document.createElement('td');
    actions.className = 'actions';
    const button = (text, title, action) => {
      const b = document.createElement('button');
      b.textContent = text;
      b.title = title;
      b.onclick = (e) => {
        e.stopPropagation();
        guard(action);
      };
      actions.append(b);
    };
    button('Extract', 'Download this member', () => extractMember(index));
    button('Remove', 'Remove this member from the archive', () => removeMember(index));
    tr.append(actions);
    tr.onclick = () => guard(() => openMember(index));
    body.append(tr);
  });
  if (!list.complete) say(`${list.name}: the records stop before the header's count; only the first ${list.members.length} are shown.`, true);
  highlightMember();
}

function highlightMember() {
  for (const tr of $('members').tBodies[0].rows) {
    tr.classList.toggle('open', state.doc?.member === Number(tr.dataset.index));
  }
}

async function openMember(index) {
  const m = state.archive.members[index];
  const name = latin1Text(m.name);
  const r = await call('member', { index }, `Reading ${name}`);
  if (r.status !== 0) {
    say(r.message.trim(), true);
    return;
  }
  const origin = { member: index, memberName: m.name };
  if (/\.(qbs|qbi|txt)$/i.test(name)) openText(r.bytes, baseName(name), origin);
  else await openQb(r.bytes, baseName(name), origin);
}

async function extractMember(index) {
  const m = state.archive.members[index];
  const r = await call('member', { index }, `Extracting ${latin1Text(m.name)}`);
  if (r.status !== 0) say(r.message.trim(), true);
  else download(r.bytes, baseName(latin1Text(m.name)));
}

async function removeMember(index) {
  const r = await call('remove', { index }, 'Removing');
  if (r.status !== 0) {
    say(r.message.trim(), true);
    return;
  }
  // The text came from a member: its place in the table may have moved.
  if (state.doc && state.doc.member >= 0) {
    const name = latin1Text(state.doc.memberName);
    state.doc.member = r.list.members.findIndex((m) => latin1Text(m.name) === name);
    if (state.doc.member < 0) $('put-back').hidden = true;
  }
  showArchive(r.list);
  say(r.message.trim());
}

async function putBack() {
  const doc = state.doc;
  const r = await call('put', { name: doc.memberName, data: state.compiled }, 'Putting back');
  if (r.status !== 0) {
    say(r.message.trim(), true);
    return;
  }
  showArchive(r.list);
  doc.member = r.list.members.findIndex((m) => latin1Text(m.name) === latin1Text(doc.memberName));
  highlightMember();
  showMessage(r.message.trim(), true);
  say(`${latin1Text(doc.memberName)} put back into ${r.list.name}.`);
}

async function openArchive(bytes, name) {
  const list = await call('openArchive', { data: bytes, name }, `Reading ${name}`);
  if (list.status !== 0) {
    say(`${name}: ${list.message.trim()}`, true);
    return;
  }
  if (state.doc?.member >= 0) {
    // The text's member belonged to the archive that was open.
    state.doc.member = -1;
    $('put-back').hidden = true;
  }
  showArchive(list);
  if (list.complete) say(`${name}: ${list.members.length} members.`);
}

// ---- Files in ----

const isArchive = (name) => /\.(pre|prd|prx)$/i.test(name);

async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  await openBytes(bytes, file.name);
}

async function openBytes(bytes, name) {
  if (isArchive(name)) await openArchive(bytes, name);
  else if (/\.qb$/i.test(name)) await openQb(bytes, name);
  else if (/\.qbi$/i.test(name)) {
    state.includes[name] = bytes;
    openTable(bytes, name);
    if ($('text-pane').hidden) openText(new Uint8Array(0), name.replace(/_table\.qbi$/i, ''));
  } else {
    openText(bytes, name);
    openTable(new Uint8Array(0), '');
  }
}

async function openFiles(files) {
  // Texts first, so that a table file opened with its script stays beside it.
  const sorted = [...files].sort((a, b) => /\.qbi$/i.test(a.name) - /\.qbi$/i.test(b.name));
  for (const f of sorted) await guard(() => openFile(f));
}

// Runs a job from a button; a failure shows on the status line, and a worker
// that had to start again has lost the open archive.
async function guard(job) {
  try {
    await job();
  } catch (e) {
    say(`The tool stopped: ${e.message}`, true);
    if (state.archive) {
      state.archive = null;
      $('archive-pane').hidden = true;
    }
  }
}

// ---- Wiring ----

$('open').onchange = (e) => {
  openFiles(e.target.files);
  e.target.value = '';
};

let dragDepth = 0;
window.addEventListener('dragenter', (e) => {
  e.preventDefault();
  ++dragDepth;
  $('drop-hint').hidden = false;
});
window.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) $('drop-hint').hidden = true;
});
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  $('drop-hint').hidden = true;
  openFiles(e.dataTransfer.files);
});

for (const b of document.querySelectorAll('.example')) {
  b.onclick = () =>
    guard(async () => {
      const file = b.dataset.file;
      const name = baseName(file);
      const bytes = new Uint8Array(await (await fetch(file)).arrayBuffer());
      await openBytes(bytes, name);
      // The example script comes with its table file.
      if (name === 'example.qbs') {
        const table = new Uint8Array(await (await fetch('examples/example.qbs_table.qbi')).arrayBuffer());
        state.includes['example.qbs_table.qbi'] = table;
        openTable(table, 'example.qbs_table.qbi');
      }
    });
}

// The switches apply to the next job; a QB file shown unchanged is read again.
for (const id of ['thug1', 'debug']) {
  $(id).onchange = () =>
    guard(async () => {
      const doc = state.doc;
      if (doc?.source && !doc.edited) await openQb(doc.source, doc.qbName, { member: doc.member, memberName: doc.memberName });
    });
}

$('compile').onclick = () => guard(compile);
$('download-qb').onclick = () => download(state.compiled, qbName(state.doc));
$('put-back').onclick = () => guard(putBack);
$('download-text').onclick = () => download(textBytes(scriptEditor, state.doc), state.doc.name, 'text/plain');
$('download-table').onclick = () => download(textBytes(tableEditor, state.table), state.table.name || 'table.qbi', 'text/plain');

$('new-archive').onclick = () =>
  guard(async () => {
    const name = window.prompt('Name of the new archive', 'new.prd');
    if (!name) return;
    showArchive(await call('newArchive', { name }, 'Making the archive'));
    say(`${name}: a new, empty archive.`);
  });

$('download-archive').onclick = () =>
  guard(async () => {
    const r = await call('archiveBytes', {}, 'Preparing the download');
    download(r.data, r.name);
  });

$('extract-all').onclick = () =>
  guard(async () => {
    const r = await call('zip', {}, 'Extracting');
    download(r.data, `${state.archive.name.replace(/\.[^.]*$/, '')}.zip`, 'application/zip');
    say(r.message.trim() || `Extracted ${state.archive.members.length} members.`, r.message !== '');
  });

// Adding a file: its name by default, checked as the command line checks it.
let addFile = null;
async function checkAddName() {
  const name = $('add-name').value;
  const problem = name ? await call('nameProblem', { name }, 'Checking the name') : 'no name';
  $('add-problem').textContent = name && problem ? problem : '';
  $('add-button').disabled = !addFile || problem !== null;
}
$('add-file').onchange = async (e) => {
  addFile = e.target.files[0] ?? null;
  if (addFile) $('add-name').value = addFile.name;
  e.target.value = '';
  await guard(checkAddName);
};
$('add-name').oninput = () => guard(checkAddName);
$('add-form').onsubmit = (e) => {
  e.preventDefault();
  guard(async () => {
    const data = new Uint8Array(await addFile.arrayBuffer());
    const r = await call('add', { files: [{ name: $('add-name').value, data }] }, 'Adding');
    showArchive(r.list);
    say(r.message.trim(), r.status !== 0);
    if (r.status === 0) {
      addFile = null;
      $('add-name').value = '';
      $('add-button').disabled = true;
    }
  });
};

startWorker();
call('checksum', { name: '' }, 'Loading the tool').then(
  () => say('Ready.'),
  (e) => say(`The tool did not load: ${e.message}`, true),
);
