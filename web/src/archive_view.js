// The open archive: its members in a table, and the jobs on them. Member
// names are bytes; they are shown, compared and named in downloads and in the
// zip by one rule (text.js).
import { zipSync } from 'fflate';

import { addStep, history, markDownloaded, moveTo, startHistory } from './archive_history.js';
import { $, baseName, download, sameBytes } from './dom.js';
import { state } from './state.js';
import { say } from './status.js';
import { nameText } from './text.js';
import { hex32 } from './tool.js';
import {
  forgetKeptTexts,
  keepOpenText,
  keptUnsaved,
  keptText,
  markTextSaved,
  openQb,
  openText,
  refusedText,
  showKeptText,
  showMessage,
} from './text_pane.js';
import { call, callSeries } from './worker_calls.js';

// A row's buttons start their jobs through this, set by the page's wiring.
let run = (job) => job();
export function runJobsWith(guard) {
  run = guard;
}

const memberName = (m) => nameText(m.name);

// The index of the member named `name` (bytes) in `list`, or -1.
const findMember = (list, name) => list.members.findIndex((m) => sameBytes(m.name, name));

// The row the keyboard is on (the table's one Tab stop, with its buttons).
let current = 0;

function rowsOf() {
  return $('members').tBodies[0].rows;
}

// Makes row `index` (clamped) the current one and, with `focus`, puts the
// keyboard on it; with no rows left, on the Add file button.
export function focusRow(index, focus = true) {
  const rows = rowsOf();
  current = Math.max(0, Math.min(index, rows.length - 1));
  for (const [i, tr] of [...rows].entries()) {
    const tabIndex = i === current ? 0 : -1;
    tr.tabIndex = tabIndex;
    for (const b of tr.querySelectorAll('button')) b.tabIndex = tabIndex;
  }
  if (!focus) return;
  if (rows.length > 0) rows[current].focus();
  else $('add-file-button').focus();
}

// Up and Down (Home, End, Page Up, Page Down) move between rows, Enter or
// Space opens the member of the row, Delete removes it.
$('members').tBodies[0].addEventListener('keydown', (e) => {
  const tr = e.target.closest('tr');
  if (!tr || e.altKey || e.ctrlKey || e.metaKey) return;
  const index = Number(tr.dataset.index);
  const page = 10;
  const moves = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: Infinity, PageDown: index + page, PageUp: index - page };
  if (e.key in moves) {
    e.preventDefault();
    focusRow(moves[e.key]);
  } else if (e.target === tr && (e.key === 'Enter' || e.key === ' ')) {
    e.preventDefault();
    run(() => openMember(index));
  } else if (e.key === 'Delete') {
    e.preventDefault();
    run(() => removeMember(index));
  }
});

// The index of the member named `name` (bytes) in the open archive, or -1.
export const memberIndex = (name) => (state.archive ? findMember(state.archive, name) : -1);

export function showArchive(list) {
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
    cell(memberName(m), 'name');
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
        run(action);
      };
      actions.append(b);
    };
    button('Extract', 'Download this member', () => extractMember(index));
    button('Remove', 'Remove this member from the archive', () => removeMember(index));
    tr.append(actions);
    tr.onclick = () => {
      focusRow(index, false);
      run(() => openMember(index));
    };
    body.append(tr);
  });
  focusRow(current, false);
  const undo = history.steps[history.at];
  const redo = history.steps[history.at + 1];
  $('undo-archive').disabled = !(history.at > 0);
  $('undo-archive').title = history.at > 0 ? `Undo: ${undo.label}` : 'Nothing to undo';
  $('redo-archive').disabled = !redo;
  $('redo-archive').title = redo ? `Redo: ${redo.label}` : 'Nothing to redo';
  // A broken archive: the members whose records walk, and the refusal as -p list ends with it.
  if (!list.complete) say(list.message.trim(), true);
  highlightMember();
}

// Marks the row of the member whose text is open.
export function highlightMember() {
  for (const tr of rowsOf()) {
    const open = state.doc?.member === Number(tr.dataset.index);
    tr.classList.toggle('open', open);
    if (open) tr.setAttribute('aria-current', 'true');
    else tr.removeAttribute('aria-current');
  }
}

// The worker had to start again: the archive went with it.
export function forgetArchive() {
  if (state.archive) {
    state.archive = null;
    $('archive-pane').hidden = true;
  }
}

async function openMember(index) {
  const m = state.archive.members[index];
  const name = memberName(m);
  const r = await call('member', { index }, `Reading ${name}`);
  if (r.status !== 0) {
    say(r.message.trim(), true);
    return;
  }
  const origin = { member: index, memberName: m.name };
  // A member's edited text is kept while others are open.
  keepOpenText();
  const kept = keptText(m.name);
  if (kept) {
    showKeptText(kept, index);
    say(`${name}: your edited text.`);
    highlightMember();
    return;
  }
  if (/\.(qbs|qbi|txt)$/i.test(name)) {
    if (!(await refusedText(r.bytes, name))) openText(r.bytes, baseName(name), origin);
  } else await openQb(r.bytes, baseName(name), origin);
  highlightMember();
}

async function extractMember(index) {
  const name = memberName(state.archive.members[index]);
  const r = await call('member', { index }, `Extracting ${name}`);
  if (r.status !== 0) say(r.message.trim(), true);
  else download(r.bytes, baseName(name));
}

// The text came from a member: its place in the table may have moved, or
// it may have gone or come back.
function findDocMember(list) {
  if (!state.doc?.memberName) return;
  state.doc.member = findMember(list, state.doc.memberName);
  $('put-back').hidden = state.doc.member < 0;
}

// After an edit of the open archive: its bytes become the next step of its history.
async function recordStep(label) {
  const r = await call('archiveBytes', {});
  addStep(r.data, label);
}

async function removeMember(index) {
  const name = memberName(state.archive.members[index]);
  const r = await call('remove', { index }, 'Removing');
  if (r.status !== 0) {
    say(r.message.trim(), true);
    return;
  }
  await recordStep(`remove ${name}`);
  findDocMember(r.list);
  showArchive(r.list);
  say(r.message.trim());
  // The keyboard stays in the table: on the row that took the removed one's place.
  focusRow(index);
}

// Shows step `at` of the archive's history: the core reads its bytes again.
async function showStep(at, label) {
  const list = await call('openArchive', { data: history.steps[at].bytes, name: history.name }, label);
  if (list.status !== 0) {
    say(`${history.name}: ${list.message.trim()}`, true);
    return false;
  }
  moveTo(at);
  findDocMember(list);
  showArchive(list);
  return true;
}

export async function undoArchive() {
  const { label } = history.steps[history.at];
  if (await showStep(history.at - 1, 'Undoing')) say(`Undone: ${label}.`);
}

export async function redoArchive() {
  if (await showStep(history.at + 1, 'Redoing')) say(`Redone: ${history.steps[history.at].label}.`);
}

// The archive kept from the last visit, at the step it was left at; a few
// words for the line that says what was restored, or null.
export async function restoreArchive() {
  if (history.steps.length === 0) return null;
  if (!(await showStep(history.at, `Reading ${history.name}`))) return null;
  const edits = history.at === 0 ? 'unedited' : `${history.at} edit${history.at === 1 ? '' : 's'} to undo`;
  return `${history.name} (${edits})`;
}

export async function putBack() {
  const doc = state.doc;
  const r = await call('put', { name: doc.memberName, data: state.compiled }, 'Putting back');
  if (r.status !== 0) {
    say(r.message.trim(), true);
    return;
  }
  await recordStep(`put back ${nameText(doc.memberName)}`);
  doc.member = findMember(r.list, doc.memberName);
  markTextSaved();
  showArchive(r.list);
  // Wherever the job left the keyboard, it is not lost to the page.
  if (!document.activeElement || document.activeElement === document.body) $('put-back').focus();
  showMessage(r.message.trim(), true);
  say(`${nameText(doc.memberName)} put back into ${r.list.name}.`);
}

// Opening another archive leaves the edited texts of this one's members that
// are not open: asked first when one is neither put back nor downloaded.
function mayLeaveArchive(next) {
  return (
    !state.archive ||
    !keptUnsaved() ||
    window.confirm(
      `Open ${next} instead of ${state.archive.name}? The edits of its members that were neither put back nor ` +
        'downloaded are lost (the text open stays).',
    )
  );
}

export async function openArchive(bytes, name) {
  if (!mayLeaveArchive(name)) return;
  const list = await call('openArchive', { data: bytes, name }, `Reading ${name}`);
  if (list.status !== 0) {
    // Nothing in it is an archive's: refused, and the open archive stays.
    say(list.message.trim(), true);
    return;
  }
  current = 0;
  leaveArchive();
  startHistory(name, bytes);
  showArchive(list);
  if (list.complete) say(`${name}: ${list.members.length} members.`);
}

// Another archive opens: the text's member, and the edited texts of members
// not open, belonged to the archive that was open.
function leaveArchive() {
  if (state.doc?.memberName) {
    state.doc.member = -1;
    delete state.doc.memberName;
    $('put-back').hidden = true;
  }
  forgetKeptTexts();
}

export async function newArchive() {
  const name = window.prompt('Name of the new archive', 'new.prd');
  if (!name || !mayLeaveArchive(name)) return;
  const list = await call('newArchive', { name }, 'Making the archive');
  leaveArchive();
  current = 0;
  startHistory(name, (await call('archiveBytes', {})).data);
  showArchive(list);
  say(`${name}: a new, empty archive.`);
}

export async function downloadArchive() {
  const r = await call('archiveBytes', {}, 'Preparing the download');
  download(r.data, r.name);
  markDownloaded();
}

// Every member decoded, in a zip, under the path -p x writes it to (its name
// read as text by the one rule, '/' between pieces); a name that is never
// stored is skipped, as x skips it.
export async function extractAll() {
  const list = await call('list', {}, 'Extracting');
  const files = {};
  let message = '';
  await callSeries('Extracting', list.members.length, async (step) => {
    for (const [index, m] of list.members.entries()) {
      if (m.path === null) {
        message += `Skipping unsafe name '${memberName(m)}'\n`;
      } else {
        const r = await call('member', { index });
        if (r.status !== 0) message += r.message;
        else files[m.path] = [r.bytes, { level: 0 }];
      }
      step();
    }
  });
  download(zipSync(files), `${state.archive.name.replace(/\.[^.]*$/, '')}.zip`, 'application/zip');
  say(message.trim() || `Extracted ${list.members.length} members.`, message !== '');
}

// Adding a file: its name by default, checked as the command line checks it.
let addFile = null;

async function checkAddName() {
  const name = $('add-name').value;
  const problem = name ? await call('nameProblem', { name }, 'Checking the name') : 'no name';
  $('add-problem').textContent = name && problem ? problem : '';
  $('add-button').disabled = !addFile || problem !== null;
}

export async function chooseAddFile(file) {
  addFile = file ?? null;
  if (addFile) $('add-name').value = addFile.name;
  await checkAddName();
}

export const addNameChanged = checkAddName;

export async function addMember() {
  const data = new Uint8Array(await addFile.arrayBuffer());
  const r = await call('add', { files: [{ name: $('add-name').value, data }] }, 'Adding');
  await recordStep(`add ${$('add-name').value}`);
  findDocMember(r.list);
  showArchive(r.list);
  say(r.message.trim(), r.status !== 0);
  if (r.status === 0) {
    addFile = null;
    $('add-name').value = '';
    $('add-button').disabled = true;
    // The Add button went out of use under the keyboard: on to the next file.
    $('add-file-button').focus();
  }
}

// Applying a folder, as -p apply ARCHIVE FOLDER: every file of a chosen or
// dropped folder, named by its path with the folder's own name first; its
// texts are compiled from the folder's files alone, by-products left out.
export async function applyFolder(files) {
  if (!state.archive) {
    say('Open an archive first: a folder is applied to the open archive.', true);
    return;
  }
  if (files.length === 0) return;
  const folder = files[0].name.split('/')[0];
  const r = await call('apply', { files }, `Applying ${folder}`);
  await recordStep(`apply ${folder}`);
  findDocMember(r.list);
  showArchive(r.list);
  say(r.message.trim(), r.status !== 0);
}

// The files of a chosen folder (<input webkitdirectory>).
export async function chosenFolderFiles(fileList) {
  return Promise.all(
    [...fileList].map(async (f) => ({ name: f.webkitRelativePath || f.name, data: new Uint8Array(await f.arrayBuffer()) })),
  );
}

// The files of the folders among dropped items, or null when none is a
// folder (then the drop opens files as before).
export async function droppedFolderFiles(items) {
  const entries = [...items].map((item) => item.webkitGetAsEntry?.()).filter((e) => e?.isDirectory);
  if (entries.length === 0) return null;
  const files = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      files.push({ name: entry.fullPath.replace(/^\//, ''), data: new Uint8Array(await file.arrayBuffer()) });
      return;
    }
    const reader = entry.createReader();
    // readEntries gives a folder's entries a batch at a time, then none.
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const e of batch) await walk(e);
    }
  };
  for (const entry of entries) await walk(entry);
  return files;
}
