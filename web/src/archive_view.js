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

// What the table needs of the open archive's names, read once a list (a
// table of thousands draws, sorts and filters again and again): the names as
// shown, and lazily their folders and the sort keys of each column.
const names = {
  list: null,
  text: [],
  folder: null,
  keys: new Map(), // column (and checksum order) -> one key a member
};
function namesOf(list) {
  if (names.list !== list) {
    names.list = list;
    names.text = list ? list.members.map(memberName) : [];
    names.folder = null;
    names.keys.clear();
  }
  return names;
}

// The index of the member named `name` (bytes) in `list`, or -1.
const findMember = (list, name) => list.members.findIndex((m) => sameBytes(m.name, name));

// The table is a window on the members shown: those the filter and the
// folder pick, in the order of the column sorted by. Only the rows in sight
// (and a few beyond) are drawn; spacer rows stand for the others.
const view = {
  shown: [], // member indices, in the order shown
  pattern: '', // the filter, as -p list takes a name or pattern
  picked: null, // what the core said the filter picks (a byte a member), or null for all
  folder: '', // the folder chosen ('' for all), lower case, '/' between pieces, ending in '/'
  sort: null, // {key, dir: 1 or -1}
  fileOrder: false, // checksums in file order (as -p list prints them) instead of as -k prints them
  first: 0, // the first position drawn
  last: 0, // and the one after the last
};
const overscan = 8;
let rowHeight = 0;

// The position (in `view.shown`) the keyboard is on.
let current = 0;

const byteSwap = (v) => (((v & 0xff) << 24) | ((v & 0xff00) << 8) | ((v >>> 8) & 0xff00) | (v >>> 24)) >>> 0;
const shownChecksum = (m) => (view.fileOrder ? byteSwap(m.checksum) : m.checksum >>> 0);
// A member's folder as the tree keys it: its name's pieces before the last.
const folderOf = (name) => {
  const text = name.toLowerCase().replaceAll('\\', '/');
  return text.slice(0, text.lastIndexOf('/') + 1);
};

const sortKeys = {
  name: (m, i) => names.text[i].toLowerCase(),
  checksum: shownChecksum,
  size: (m) => m.fsize,
  packed: (m) => m.csize || m.fsize,
  ratio: (m) => (m.csize ? m.rate : Infinity),
};

function rowsOf() {
  return [...$('members').tBodies[0].rows].filter((tr) => tr.dataset.index !== undefined);
}

// Works out which members are shown, in which order.
function arrange() {
  const members = state.archive?.members ?? [];
  const known = namesOf(state.archive);
  let shown = members.map((_, i) => i);
  if (view.picked) shown = shown.filter((i) => view.picked[i]);
  if (view.folder) {
    known.folder ??= known.text.map(folderOf);
    shown = shown.filter((i) => known.folder[i].startsWith(view.folder));
  }
  if (view.sort) {
    const column = view.sort.key === 'checksum' && view.fileOrder ? 'checksum file' : view.sort.key;
    if (!known.keys.has(column)) known.keys.set(column, members.map(sortKeys[view.sort.key]));
    const keys = known.keys.get(column);
    shown.sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : a - b) * view.sort.dir);
  }
  view.shown = shown;
  const table = $('members');
  table.setAttribute('aria-rowcount', String(shown.length + 1));
  for (const th of table.tHead.rows[0].cells) {
    const b = th.querySelector('.sort');
    if (!b) continue;
    const on = view.sort?.key === b.dataset.key;
    th.setAttribute('aria-sort', on ? (view.sort.dir > 0 ? 'ascending' : 'descending') : 'none');
  }
  table.tHead.rows[0].cells[1].querySelector('.sort').title = view.fileOrder
    ? 'Checksums in file order, as qbtool -p list prints them'
    : 'Checksums as qbtool -k prints them';
  $('members-shown').textContent =
    shown.length === members.length ? '' : `${shown.length} of ${members.length} members shown`;
}

function drawRow(index, position) {
  const m = state.archive.members[index];
  const tr = document.createElement('tr');
  tr.dataset.index = index;
  tr.dataset.position = position;
  tr.setAttribute('aria-rowindex', String(position + 2));
  const cell = (text, cls) => {
    const td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    tr.append(td);
  };
  cell(namesOf(state.archive).text[index], 'name');
  cell(hex32(shownChecksum(m)), 'checksum');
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
  button('Remove', 'Remove this member from the archive', () => removeMember(index, position));
  tr.append(actions);
  tr.onclick = () => {
    focusRow(position, false);
    run(() => openMember(index));
  };
  const tabIndex = position === current ? 0 : -1;
  tr.tabIndex = tabIndex;
  for (const b of actions.querySelectorAll('button')) b.tabIndex = tabIndex;
  return tr;
}

function spacer(rows) {
  const tr = document.createElement('tr');
  tr.className = 'spacer';
  tr.setAttribute('aria-hidden', 'true');
  const td = document.createElement('td');
  td.colSpan = 6;
  td.style.height = `${rows * rowHeight}px`;
  tr.append(td);
  return tr;
}

// Draws the rows in sight of the scroll box, and the one the keyboard is on;
// with `moved`, only when those are other rows than the ones drawn.
function draw(moved = false) {
  const box = $('members-scroll');
  const body = $('members').tBodies[0];
  const count = view.shown.length;
  if (!rowHeight && count > 0 && state.archive) {
    body.replaceChildren(drawRow(view.shown[0], 0));
    rowHeight = body.rows[0].getBoundingClientRect().height || 28;
  }
  const height = rowHeight || 28;
  const headHeight = $('members').tHead.getBoundingClientRect().height;
  const top = Math.max(0, box.scrollTop - headHeight);
  const visible = Math.ceil((box.clientHeight || 600) / height);
  let first = Math.max(0, Math.floor(top / height) - overscan);
  let last = Math.min(count, first + visible + 2 * overscan);
  // The current row is always drawn, so that the keyboard has it.
  if (count > 0 && current < first) first = current;
  if (count > 0 && current >= last) last = current + 1;
  if (moved && view.first === first && view.last === last) return;
  view.first = first;
  view.last = last;
  const rows = [];
  if (first > 0) rows.push(spacer(first));
  for (let p = first; p < last; ++p) rows.push(drawRow(view.shown[p], p));
  if (last < count) rows.push(spacer(count - last));
  body.replaceChildren(...rows);
  highlightMember();
}

let drawPending = false;
$('members-scroll').addEventListener('scroll', () => {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    // Drawing again keeps the keyboard's row in place only when it had the focus.
    const focused = $('members').contains(document.activeElement) ? document.activeElement : null;
    const hadRow = focused?.closest('tr')?.dataset.position;
    draw(true);
    if (hadRow !== undefined) rowAt(Number(hadRow))?.focus({ preventScroll: true });
  });
});

const rowAt = (position) => rowsOf().find((tr) => Number(tr.dataset.position) === position);

// Makes the row at `position` (clamped) among those shown the current one
// and, with `focus`, puts the keyboard on it, scrolled into sight; with no
// rows left, on the Add file button.
export function focusRow(position, focus = true) {
  current = Math.max(0, Math.min(position, view.shown.length - 1));
  if (focus && view.shown.length > 0) {
    const box = $('members-scroll');
    const height = rowHeight || 28;
    const headHeight = $('members').tHead.getBoundingClientRect().height;
    const at = headHeight + current * height;
    if (at - headHeight < box.scrollTop) box.scrollTop = at - headHeight;
    else if (at + height > box.scrollTop + box.clientHeight) box.scrollTop = at + height - box.clientHeight;
  }
  draw();
  if (!focus) return;
  if (view.shown.length > 0) rowAt(current).focus({ preventScroll: true });
  else $('add-file-button').focus();
}

// Up and Down (Home, End, Page Up, Page Down) move between rows, Enter or
// Space opens the member of the row, Delete removes it.
$('members').tBodies[0].addEventListener('keydown', (e) => {
  const tr = e.target.closest('tr');
  if (!tr || e.altKey || e.ctrlKey || e.metaKey) return;
  const index = Number(tr.dataset.index);
  const position = Number(tr.dataset.position);
  const page = Math.max(1, Math.floor($('members-scroll').clientHeight / (rowHeight || 28)) - 1);
  const moves = {
    ArrowDown: position + 1,
    ArrowUp: position - 1,
    Home: 0,
    End: Infinity,
    PageDown: position + page,
    PageUp: position - page,
  };
  if (e.key in moves) {
    e.preventDefault();
    focusRow(moves[e.key]);
  } else if (e.target === tr && (e.key === 'Enter' || e.key === ' ')) {
    e.preventDefault();
    run(() => openMember(index));
  } else if (e.key === 'Delete') {
    e.preventDefault();
    run(() => removeMember(index, position));
  }
});

// The column headings sort by their column; again, the other way.
for (const b of $('members').tHead.querySelectorAll('.sort')) {
  b.onclick = () => {
    const key = b.dataset.key;
    view.sort = { key, dir: view.sort?.key === key ? -view.sort.dir : 1 };
    arrange();
    focusRow(0, false);
  };
}

$('checksum-order').onchange = (e) => {
  view.fileOrder = e.target.value === 'file';
  arrange();
  draw();
};

// The filter: the core says which members the name or pattern picks.
let filterAsked = 0;
export async function filterMembers(pattern) {
  view.pattern = pattern;
  const asked = ++filterAsked;
  const picked = pattern && state.archive ? (await call('select', { pattern })).picked : null;
  if (asked !== filterAsked) return;
  view.picked = picked;
  arrange();
  focusRow(0, false);
  // The pattern the rows now follow, for a look from outside.
  $('members').dataset.filter = pattern;
}

// The folder tree: every folder of the members' names, with how many members
// are in it and below it. Choosing one shows only those.
function drawFolders() {
  const members = state.archive?.members ?? [];
  const counts = new Map();
  const shownName = new Map();
  for (const name of namesOf(state.archive).text) {
    const pieces = name.split(/[\\/]/).slice(0, -1);
    let key = '';
    for (const piece of pieces) {
      key += `${piece.toLowerCase()}/`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
      if (!shownName.has(key)) shownName.set(key, piece);
    }
  }
  if (view.folder && !counts.has(view.folder)) view.folder = '';
  const nav = $('folders');
  nav.hidden = counts.size === 0;
  const list = document.createElement('ul');
  const item = (key, label, count, depth) => {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.className = 'folder';
    b.dataset.folder = key;
    b.style.paddingInlineStart = `${0.3 + depth}em`;
    b.textContent = `${label} (${count})`;
    if (key === view.folder) b.setAttribute('aria-current', 'true');
    b.onclick = () => chooseFolder(key);
    li.append(b);
    list.append(li);
  };
  item('', 'All members', members.length, 0);
  for (const key of [...counts.keys()].sort()) {
    const depth = key.split('/').length - 1;
    item(key, shownName.get(key), counts.get(key), depth);
  }
  nav.replaceChildren(list);
}

export function chooseFolder(key) {
  view.folder = key;
  for (const b of $('folders').querySelectorAll('.folder')) {
    if (b.dataset.folder === key) b.setAttribute('aria-current', 'true');
    else b.removeAttribute('aria-current');
  }
  arrange();
  focusRow(0, false);
}

// The index of the member named `name` (bytes) in the open archive, or -1.
export const memberIndex = (name) => (state.archive ? findMember(state.archive, name) : -1);

export async function showArchive(list) {
  state.archive = list;
  $('archive-pane').hidden = false;
  $('welcome').hidden = true;
  $('archive-title').textContent = `${list.name}: ${list.members.length} members, ${list.size} bytes`;
  // The filter picks again among the archive's members as they are now.
  view.picked =
    view.pattern && list.members.length > 0 ? (await call('select', { pattern: view.pattern })).picked : null;
  drawFolders();
  arrange();
  focusRow(current, false);
  const undo = history.steps[history.at];
  const redo = history.steps[history.at + 1];
  $('undo-archive').disabled = !(history.at > 0);
  $('undo-archive').title = history.at > 0 ? `Undo: ${undo.label}` : 'Nothing to undo';
  $('redo-archive').disabled = !redo;
  $('redo-archive').title = redo ? `Redo: ${redo.label}` : 'Nothing to redo';
  // A broken archive: the members whose records walk, and the refusal as -p list ends with it.
  if (!list.complete) say(list.message.trim(), true);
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

async function removeMember(index, position = current) {
  const name = memberName(state.archive.members[index]);
  const r = await call('remove', { index }, 'Removing');
  if (r.status !== 0) {
    say(r.message.trim(), true);
    return;
  }
  await recordStep(`remove ${name}`);
  findDocMember(r.list);
  await showArchive(r.list);
  say(r.message.trim());
  // The keyboard stays in the table: on the row that took the removed one's place.
  focusRow(position);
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
  await showArchive(list);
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
  // Uncompressed, as -p putx, when the archive pane says so.
  const stored = $('add-stored').checked;
  const r = await call('put', { name: doc.memberName, data: state.compiled, stored }, 'Putting back');
  if (r.status !== 0) {
    say(r.message.trim(), true);
    return;
  }
  await recordStep(`put back ${nameText(doc.memberName)}`);
  doc.member = findMember(r.list, doc.memberName);
  markTextSaved();
  await showArchive(r.list);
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
  view.folder = '';
  leaveArchive();
  startHistory(name, bytes);
  await showArchive(list);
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
  view.folder = '';
  startHistory(name, (await call('archiveBytes', {})).data);
  await showArchive(list);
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

// Adding files: each under its own name by default, editable, checked as
// the command line checks it. The first file's name is in #add-name, the
// others' in fields of their own after it.
let addFiles = [];

const addNameFields = () => [$('add-name'), ...$('add-more').querySelectorAll('input')];

async function checkAddName() {
  let problems = '';
  let ok = addFiles.length > 0;
  for (const field of addNameFields().slice(0, Math.max(1, addFiles.length))) {
    const name = field.value;
    const problem = name ? await call('nameProblem', { name }, 'Checking the name') : 'no name';
    if (problem !== null) ok = false;
    if (name && problem) problems += `${addFiles.length > 1 ? `${name}: ` : ''}${problem} `;
  }
  $('add-problem').textContent = problems.trim();
  $('add-button').disabled = !ok;
}

// `files` (File objects) wait in the form to be added; `dropped`: they came
// by a drop, which may open them instead.
export async function chooseAddFiles(files, dropped = false) {
  addFiles = [...files];
  $('add-name').value = addFiles[0]?.name ?? '';
  const more = addFiles.slice(1).map((f) => {
    const field = document.createElement('input');
    field.value = f.name;
    field.size = 24;
    field.spellcheck = false;
    field.setAttribute('aria-label', `Member name for ${f.name}`);
    field.oninput = () => run(checkAddName);
    return field;
  });
  $('add-more').replaceChildren(...more);
  $('open-instead').hidden = !dropped;
  await checkAddName();
}

export const chooseAddFile = (file) => chooseAddFiles(file ? [file] : []);

// The dropped files, offered for adding, are opened as files instead.
export function takeDroppedFiles() {
  const files = addFiles;
  clearAddForm();
  return files;
}

function clearAddForm() {
  addFiles = [];
  $('add-name').value = '';
  $('add-more').replaceChildren();
  $('add-button').disabled = true;
  $('open-instead').hidden = true;
  $('add-problem').textContent = '';
}

export const addNameChanged = checkAddName;

export async function addMember() {
  const names = addNameFields().map((field) => field.value);
  const files = await Promise.all(
    addFiles.map(async (f, i) => ({ name: names[i], data: new Uint8Array(await f.arrayBuffer()) })),
  );
  const stored = $('add-stored').checked;
  const r = await call('add', { files, stored }, 'Adding');
  await recordStep(`add ${files.map((f) => f.name).join(', ')}`);
  findDocMember(r.list);
  await showArchive(r.list);
  say(r.message.trim(), r.status !== 0);
  if (r.status === 0) {
    clearAddForm();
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
  await showArchive(r.list);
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
