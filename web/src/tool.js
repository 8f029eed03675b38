// The tool's module behind plain functions over Uint8Arrays: what the page's
// worker calls, and what the node check runs against the native build.
// Each call copies its inputs into the module's slots and copies its outputs
// out, so nothing returned here points into the module's memory.

import { messageText } from './text.js';

const encoder = new TextEncoder();
const pathDecoder = new TextDecoder();

// Input slots of web/entry.cpp, as this wrapper uses them: the open archive
// stays in ARCHIVE between calls.
const ARCHIVE = 0;
const ARCHIVE_NAME = 1;
const DATA = 2;
const NAME = 3;
const INCLUDE_NAME = 4;
const INCLUDE_TEXT = 5;
const NAMES = 6;

function bytesOf(value) {
  return typeof value === 'string' ? encoder.encode(value) : value;
}

// A list whose members came column by column, a few arrays however many
// members there are (they pass between threads far faster than an object a
// member), with its members as objects: {name (a Uint8Array of its own),
// checksum, fsize, csize, compressed, rate, offset, path}. Anything else is
// given back as it is.
export function withMembers(list) {
  if (!list?.columns) return list;
  const { columns, ...result } = list;
  const { count, names, nameEnds, numbers, rates, paths, stored } = columns;
  const members = new Array(count);
  const pathTexts = count > 0 ? pathDecoder.decode(paths).split('\0') : [];
  let start = 0;
  for (let i = 0; i < count; ++i) {
    const csize = numbers[4 * i + 2];
    members[i] = {
      name: names.slice(start, nameEnds[i]),
      checksum: numbers[4 * i],
      fsize: numbers[4 * i + 1],
      csize,
      compressed: csize !== 0,
      rate: rates[i],
      offset: numbers[4 * i + 3],
      path: stored[i] ? pathTexts[i] : null,
    };
    start = nameEnds[i];
  }
  result.members = members;
  return result;
}

export class Tool {
  // `columns`: archive lists keep their members column by column (withMembers).
  constructor(module, { columns = false } = {}) {
    this.m = module;
    this.columns = columns;
    this.archiveSize = -1; // the bytes in ARCHIVE, or -1 for none
  }

  put(slot, value) {
    const bytes = bytesOf(value);
    const at = this.m._qb_input(slot, bytes.length);
    if (at === 0 && bytes.length !== 0) throw new Error('Out of memory!');
    this.m.HEAPU8.set(bytes, at);
  }

  output(slot) {
    const at = this.m._qb_output(slot);
    const size = this.m._qb_output_size(slot);
    return this.m.HEAPU8.slice(at, at + size);
  }

  text(slot) {
    return messageText(this.output(slot));
  }

  // -d of a QB file: {status, text (bytes as -d prints them), table (bytes),
  // stop (why a failed run stopped, as the text says it where it stopped)}.
  // With `tabsApart` the tabs of lines deeper than 31 are not in `text` but
  // in `tabRuns` (text.js: withTabs puts them back).
  decompile(data, name, { thug1 = false, debug = false, tabsApart = false } = {}) {
    this.put(DATA, data);
    this.put(NAME, name);
    const status = this.m._qb_decompile(DATA, NAME, thug1 ? 1 : 0, debug ? 1 : 0, tabsApart ? 1 : 0);
    const r = { status, text: this.output(0), table: this.output(2), stop: this.text(1) };
    if (tabsApart) r.tabRuns = new Uint32Array(this.output(3).buffer);
    return r;
  }

  // Why `data`, named `name`, cannot be opened as script text (the refusal
  // of a file that is no plain text), or null.
  textProblem(data, name) {
    this.put(DATA, data);
    this.put(NAME, name);
    return this.m._qb_text_problem(DATA, NAME) === 0 ? null : this.text(1);
  }

  // -n: the name lists decompiles use from now on, in order (table files or
  // one name a line); returns how many checksums they name.
  setNames(lists) {
    this.m._qb_clear_names();
    let count = 0;
    for (const list of lists) {
      this.put(NAMES, list);
      count = this.m._qb_add_names(NAMES);
    }
    this.put(NAMES, new Uint8Array(0));
    return count;
  }

  // -c of script text: {status, bytes, message (after a failure, only the
  // message that names the cause), stop: [{line, text}], missing (the names
  // of includes not among `includes`, as bytes)}. Every include is served
  // from `includes` ({name: bytes}).
  compile(text, name, { thug1 = false, includes = {} } = {}) {
    this.m._qb_clear_includes();
    for (const [includeName, includeText] of Object.entries(includes)) {
      this.put(INCLUDE_NAME, includeName);
      this.put(INCLUDE_TEXT, includeText);
      this.m._qb_add_include(INCLUDE_NAME, INCLUDE_TEXT);
    }
    this.put(DATA, text);
    this.put(NAME, name);
    const status = this.m._qb_compile(DATA, NAME, thug1 ? 1 : 0);
    const stop = this.text(2)
      .split('\n')
      .filter((l) => l !== '')
      .map((l) => {
        const tab = l.indexOf('\t');
        return { line: Number(l.slice(0, tab)), text: l.slice(tab + 1) };
      });
    return { status, bytes: this.output(0), message: this.text(1), stop, missing: this.m.missingIncludes() };
  }

  // Makes `bytes` the open archive, named `name`, and lists it. Bytes in which
  // no record walks are refused (status 1, the refusal in `message`) and the
  // archive that was open stays.
  openArchive(bytes, name) {
    this.put(DATA, bytes);
    this.put(NAME, name);
    const tried = this.archiveList(DATA, NAME);
    tried.message = this.text(1);
    if (tried.status !== 0) return tried;
    // The same bytes under the same name: the list just made is the open
    // archive's, with no second walk of its records.
    this.put(ARCHIVE, bytes);
    this.put(ARCHIVE_NAME, name);
    this.archiveSize = bytes.length;
    return tried;
  }

  // The open archive's members, as far as its records walk: {status, message,
  // version, sizeField, countField, complete, sizeMistake, members: [{name
  // (bytes), checksum, fsize, csize, compressed, rate, offset, path (where -p x
  // writes it; null for a name that is never stored)}]} (web/entry.cpp).
  list() {
    const result = this.archiveList(ARCHIVE, ARCHIVE_NAME);
    result.message = this.text(1);
    return result;
  }

  // The module hands the members over column by column (web/entry.cpp); the
  // worker passes them on so (withMembers).
  archiveList(archive, name) {
    const { count, names, nameEnds, numbers, rates, paths, stored, ...result } = this.m.archiveList(archive, name);
    result.columns = { count, names, nameEnds, numbers, rates, paths, stored };
    return this.columns ? result : withMembers(result);
  }

  // Which members of the open archive `pattern` picks, as -p list ARCHIVE
  // PATTERN picks them: a Uint8Array, 1 for each member picked.
  selectMembers(pattern) {
    this.put(NAME, pattern);
    return this.m.selectMembers(ARCHIVE, NAME);
  }

  // Member `index` of the open archive, decoded: {status, bytes, message}.
  member(index) {
    const status = this.m._qb_archive_member(ARCHIVE, index);
    return { status, bytes: this.output(0), message: this.text(1) };
  }

  // After a change that succeeded, the new archive becomes the open one.
  keep(status) {
    if (status === 0) {
      this.archiveSize = this.m._qb_output_size(0);
      this.m._qb_keep_output(0, ARCHIVE);
    }
  }

  // -p put (or putx with `stored`) into the open archive: {status, message}.
  putMember(name, data, { stored = false } = {}) {
    this.put(NAME, name);
    this.put(DATA, data);
    const status = this.m._qb_archive_put(ARCHIVE, ARCHIVE_NAME, NAME, DATA, stored ? 1 : 0);
    const message = this.text(1);
    this.keep(status);
    return { status, message };
  }

  // -p rm of member `index`'s name from the open archive: {status, message}.
  removeMember(index) {
    const status = this.m._qb_archive_remove(ARCHIVE, ARCHIVE_NAME, index);
    const message = this.text(1);
    this.keep(status);
    return { status, message };
  }

  // -p new: makes an empty archive named `name` the open one.
  newArchive(name) {
    this.put(ARCHIVE_NAME, name);
    const status = this.m._qb_archive_new();
    this.keep(status);
    return this.list();
  }

  // -p apply of a folder into the open archive: `files` are {name, data}, each
  // name the file's path with the folder's own name first ("mod/x.qbs", as a
  // chosen folder's files are named). {status, message}: the lines of
  // -p apply (no backup line); the archive changes only when all went well.
  applyFolder(files) {
    this.m._qb_clear_includes();
    for (const { name, data } of files) {
      this.put(INCLUDE_NAME, name);
      this.put(INCLUDE_TEXT, data);
      this.m._qb_add_include(INCLUDE_NAME, INCLUDE_TEXT);
    }
    const status = this.m._qb_archive_apply(ARCHIVE, ARCHIVE_NAME);
    const message = this.text(1);
    this.keep(status);
    this.m._qb_clear_includes();
    return { status, message };
  }

  // ---- The editors' texts as the language server reads them ----

  // Document `key` as an editor holds it, named `name`: `text` is the file's
  // bytes, or a string typed in `encoding` ('UTF-8' or 'Latin-1').
  openDocument(key, name, text, encoding) {
    this.put(DATA, text);
    this.m.openDocument(key, name, DATA, typeof text === 'string' ? (encoding === 'Latin-1' ? 1 : 0) : -1);
  }

  // Edits of document `key`, made in turn: [{from: {line, character}, to,
  // text}], as the editor counts them. False when the document is not held.
  changeDocument(key, changes) {
    for (const { from, to, text } of changes) {
      if (!this.m.changeDocument(key, from.line, from.character, to.line, to.character, text)) return false;
    }
    return true;
  }

  // The other files the documents may include: {name: bytes}.
  setOpenFiles(files) {
    this.m.clearOpenFiles();
    for (const [name, bytes] of Object.entries(files)) {
      this.put(INCLUDE_NAME, name);
      this.put(INCLUDE_TEXT, bytes);
      this.m.addOpenFile(INCLUDE_NAME, INCLUDE_TEXT);
    }
  }

  // The findings of document `key` (web/entry.cpp), or null when it is not held.
  diagnostics(key, { thug1 = false } = {}) {
    return this.m.analyseDocument(key, thug1);
  }

  // {markdown, range} of what stands at `at` ({line, character}), or null.
  hover(key, at) {
    return this.m.documentHover(key, at.line, at.character);
  }

  // [{label, detail, documentation, insertText, kind}] at `at`.
  completion(key, at) {
    return this.m.documentCompletion(key, at.line, at.character);
  }

  // The open archive's bytes.
  archiveBytes() {
    // The archive is an input slot: sizing it to its own size returns where it is.
    const at = this.m._qb_input(ARCHIVE, this.archiveSize);
    return this.m.HEAPU8.slice(at, at + this.archiveSize);
  }

  checksum(name) {
    this.put(NAME, name);
    return this.m._qb_checksum(NAME) >>> 0;
  }

  // Why `name` may not be stored, or null.
  nameProblem(name) {
    this.put(NAME, name);
    return this.m._qb_name_problem(NAME) === 0 ? null : this.text(1);
  }
}

// "0x%08x", as -k prints a checksum.
export function hex32(v) {
  return '0x' + (v >>> 0).toString(16).padStart(8, '0');
}
