// The page: files in by drop or picker, the archive's members in a table, the
// script text and its table file in two editors, and every job handed to the
// worker, which runs the tool itself. This file only connects the parts.
import {
  addMember,
  addNameChanged,
  applyFolder,
  chooseAddFiles,
  filterMembers,
  takeDroppedFiles,
  chosenFolderFiles,
  droppedFolderFiles,
  downloadArchive,
  extractAll,
  forgetArchive,
  highlightMember,
  memberIndex,
  newArchive,
  openArchive,
  putBack,
  redoArchive,
  restoreArchive,
  runJobsWith,
  undoArchive,
} from './archive_view.js';
import { archiveUnsaved, restoreHistory } from './archive_history.js';
import { $, baseName } from './dom.js';
import { recheckAll } from './language.js';
import { keepOffline, siteFile, workerUrl } from './site.js';
import { state } from './state.js';
import { say, started } from './status.js';
import {
  addNames,
  compile,
  downloadQb,
  downloadTable,
  downloadText,
  forgetNames,
  openQb,
  openTable,
  openText,
  readStoredTexts,
  refusedText,
  rereadQb,
  refillTexts,
  restoreTexts,
  textsUnsaved,
} from './text_pane.js';
import { keptWork, sayRestored, startAfresh } from './work.js';
import { call, cancel, startWorker } from './worker_calls.js';

// Runs a job from a button; a failure shows on the status line, and a worker
// that had to start again has lost the open archive: it is read again from
// its history, at the step shown. Anything else that failed (a file that could
// not be fetched or read) leaves the page as it was. True when the job went
// through.
async function guard(job) {
  try {
    await job();
    return true;
  } catch (e) {
    if (e.restarted) {
      const message = e.cancelled ? 'Cancelled.' : `The tool stopped: ${e.message}`;
      say(message, true);
      forgetArchive();
      try {
        if (await restoreArchive()) say(message, true);
      } catch {
        forgetArchive();
      }
    } else {
      say(e.message, true);
    }
    return false;
  }
}
runJobsWith(guard);

// ---- Files in ----

const isArchive = (name) => /\.(pre|prd|prx)$/i.test(name);
// A .txt file is a name list (qbtool-names.txt and the like), as -n reads it.
const isNameList = (name) => /\.txt$/i.test(name);

async function openBytes(bytes, name) {
  if (isArchive(name)) await openArchive(bytes, name);
  else if (isNameList(name)) await addNames(bytes, name);
  else if (/\.qb$/i.test(name)) await openQb(bytes, name);
  else {
    // Anything else is text: a file that is not is refused.
    if (await refusedText(bytes, name)) return;
    if (/\.qbi$/i.test(name)) {
      state.includes[name] = bytes;
      recheckAll();
      if ($('text-pane').hidden) openText(new Uint8Array(0), name.replace(/_table\.qbi$/i, ''));
      openTable(bytes, name);
      say(`${name}: opened as the table file.`);
    } else {
      openText(bytes, name);
      openTable(new Uint8Array(0), '');
    }
  }
  highlightMember();
}

async function openFiles(files) {
  // Name lists first, so that a QB file dropped with them is read with them;
  // texts before tables, so that a table file opened with its script stays beside it.
  const rank = (f) => (isNameList(f.name) ? 0 : /\.qbi$/i.test(f.name) ? 2 : 1);
  const sorted = [...files].sort((a, b) => rank(a) - rank(b));
  for (const f of sorted) await guard(async () => openBytes(new Uint8Array(await f.arrayBuffer()), f.name));
}

// A table file opened here is a name list, not a table for the compile.
$('open-names').onchange = async (e) => {
  for (const f of [...e.target.files]) await guard(async () => addNames(new Uint8Array(await f.arrayBuffer()), f.name));
  e.target.value = '';
};
// Forget hides itself: the keyboard goes on to Name lists….
$('forget-names').onclick = () =>
  guard(async () => {
    await forgetNames();
    $('open-names-button').focus();
  });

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
  // The items are only readable during the event: take them now.
  const folders = droppedFolderFiles(e.dataTransfer.items);
  const files = [...e.dataTransfer.files];
  guard(async () => {
    // A folder dropped is applied to the open archive.
    const applied = await folders;
    if (applied) await applyFolder(applied);
    // With an archive open, files other than archives and name lists are
    // offered for adding to it, under their names (editable).
    else if (state.archive && files.length > 0 && files.every((f) => !isArchive(f.name) && !isNameList(f.name))) {
      await chooseAddFiles(files, true);
      say(`Add ${files.length === 1 ? files[0].name : `${files.length} files`} to ${state.archive.name}? Edit the names and press Add, or Open instead.`);
      $('add-name').focus();
    } else await openFiles(files);
  });
});

for (const b of document.querySelectorAll('.example')) {
  b.onclick = () =>
    guard(async () => {
      const file = b.dataset.file;
      const name = baseName(file);
      await openBytes(await siteFile(file), name);
      // The example script comes with its table file.
      if (name === 'example.qbs') {
        const table = await siteFile('examples/example.qbs_table.qbi');
        state.includes['example.qbs_table.qbi'] = table;
        openTable(table, 'example.qbs_table.qbi');
      }
    });
}

// ---- Buttons ----

// The switches apply to the next job.
for (const id of ['thug1', 'debug']) $(id).onchange = () => guard(rereadQb);
// -thug1 changes what the texts compile to: their findings too.
$('thug1').addEventListener('change', recheckAll);

$('compile').onclick = () => guard(compile);
// Ctrl+Enter (Cmd+Enter) compiles from anywhere on the page, the editors too
// (before their own binding for the key).
window.addEventListener(
  'keydown',
  (e) => {
    if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
    if ($('text-pane').hidden) return;
    e.preventDefault();
    e.stopPropagation();
    guard(compile);
  },
  true,
);

// The file pickers are plain buttons, reachable and used as any other; each
// opens its hidden input's dialog.
for (const b of document.querySelectorAll('button.picker')) b.onclick = () => $(b.dataset.input).click();
$('download-qb').onclick = downloadQb;
$('put-back').onclick = () => guard(putBack);
$('download-text').onclick = downloadText;
$('download-table').onclick = downloadTable;

$('new-archive').onclick = () => guard(newArchive);
$('download-archive').onclick = () => guard(downloadArchive);
$('extract-all').onclick = () => guard(extractAll);
$('undo-archive').onclick = () => guard(undoArchive);
$('redo-archive').onclick = () => guard(redoArchive);
$('clear-saved').onclick = startAfresh;

$('add-file').onchange = async (e) => {
  const files = [...e.target.files];
  e.target.value = '';
  await guard(() => chooseAddFiles(files));
};
$('open-instead').onclick = () => openFiles(takeDroppedFiles());
$('member-filter').oninput = (e) => guard(() => filterMembers(e.target.value));
$('apply-folder').onchange = (e) => {
  const chosen = [...e.target.files];
  e.target.value = '';
  guard(async () => applyFolder(await chosenFolderFiles(chosen)));
};
$('add-name').oninput = () => guard(addNameChanged);
$('add-form').onsubmit = (e) => {
  e.preventDefault();
  guard(addMember);
};

// ---- Work kept ----

// Leaving with an archive or a text not yet downloaded or put back asks first.
window.addEventListener('beforeunload', (e) => {
  if (archiveUnsaved() || textsUnsaved()) {
    e.preventDefault();
    e.returnValue = true; // what browsers before the standard looked at
  }
});

// The archive, its history and the texts of the last visit come back.
async function restoreWork() {
  const saved = await keptWork();
  const parts = [];
  if (restoreHistory(saved)) {
    const archive = await restoreArchive();
    if (archive) parts.push(archive);
  }
  await readStoredTexts(saved.texts);
  await refillTexts(saved.texts);
  parts.push(...restoreTexts(saved.texts, memberIndex));
  highlightMember();
  sayRestored(parts);
}

startWorker(workerUrl());
$('cancel').addEventListener('click', cancel);
// A newer build that takes over while the tool loads is still named once it has.
const newBuild = 'A new build of this page is in place: reload the page to use it.';
let loaded = false;
let rebuilt = false;
keepOffline(() => {
  rebuilt = true;
  if (loaded) say(newBuild);
});
call('checksum', { name: '' }, 'Loading the tool').then(
  () =>
    guard(restoreWork).then((restored) => {
      loaded = true;
      started();
      // A restore that failed keeps its message on the line.
      if (restored || rebuilt) say(rebuilt ? newBuild : 'Ready.');
    }),
  (e) => {
    started();
    say(`The tool did not load: ${e.message}`, true);
  },
);
