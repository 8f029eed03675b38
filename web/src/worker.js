// The page's worker: it holds the tool's module and the open archive, and runs
// one request at a time, so that a large archive never stops the page. A
// request is {id, op, args}; the answer {id, result} or {id, error}; long
// jobs send {id, progress: [done, total]} on the way.
import { decodeText } from './text.js';
import { Tool } from './tool.js';

/* global createQbTool */
// The single file's worker comes with the module already in it.
if (typeof createQbTool === 'undefined') importScripts('qbtool.js');

let tool = null;
let archiveName = '';
let namesKey = null; // which name lists the module holds
let openFilesKey = null; // which other files the editors' texts may include

async function start() {
  // Lists of members go to the page column by column (worker_calls.js).
  tool = new Tool(await createQbTool(), { columns: true });
}
let ready = start();

function summary(list) {
  return { ...list, name: archiveName, size: tool.archiveSize };
}

const ops = {
  // The name lists go along with every decompile; the module reads them again
  // only when they changed (`key`), or after it started again.
  // The text comes without the tabs of its deepest lines (tabRuns), which
  // can be nearly all of it.
  decompile: ({ data, name, thug1, debug, names }) => {
    if (names && names.key !== namesKey) {
      tool.setNames(names.lists);
      namesKey = names.key;
    }
    // The texts are read here by the page's rule, so that the page only shows them.
    const r = tool.decompile(data, name, { thug1, debug, tabsApart: true });
    return { ...r, shown: decodeText(r.text), tableShown: decodeText(r.table) };
  },
  setNames: ({ lists, key }) => {
    namesKey = key ?? null;
    return { count: tool.setNames(lists) };
  },
  compile: ({ text, name, thug1, includes }) => tool.compile(text, name, { thug1, includes }),
  openArchive: ({ data, name }) => {
    const list = tool.openArchive(data, name);
    if (list.status !== 0) return list;
    archiveName = name;
    return summary(list);
  },
  newArchive: ({ name }) => {
    archiveName = name;
    return summary(tool.newArchive(name));
  },
  list: () => summary(tool.list()),
  member: ({ index }) => tool.member(index),
  put: ({ name, data, stored }) => ({ ...tool.putMember(name, data, { stored }), list: summary(tool.list()) }),
  // Several files, each under the name the user gave it; stops at the first refusal.
  add: ({ files, stored }, progress) => {
    let message = '';
    let status = 0;
    files.forEach(({ name, data }, i) => {
      if (status !== 0) return;
      const r = tool.putMember(name, data, { stored });
      message += r.message;
      status = r.status;
      progress(i + 1, files.length);
    });
    return { status, message, list: summary(tool.list()) };
  },
  remove: ({ index }) => ({ ...tool.removeMember(index), list: summary(tool.list()) }),
  apply: ({ files }) => ({ ...tool.applyFolder(files), list: summary(tool.list()) }),
  archiveBytes: () => ({ data: tool.archiveBytes(), name: archiveName }),
  nameProblem: ({ name }) => tool.nameProblem(name),
  textProblem: ({ data, name }) => tool.textProblem(data, name),
  checksum: ({ name }) => tool.checksum(name),
  select: ({ pattern }) => ({ picked: tool.selectMembers(pattern) }),
  // The editors' texts: opened once, then kept in step by their edits alone.
  openDocument: ({ key, name, text, encoding }) => tool.openDocument(key, name, text, encoding),
  change: ({ key, changes }) => ({ known: tool.changeDocument(key, changes) }),
  // {diagnostics}, or {unknown: true} for a text the module does not hold (it
  // started again), or {files: true} when it needs the other files again.
  diagnostics: ({ key, thug1, filesKey, files }) => {
    if (files) {
      tool.setOpenFiles(files);
      openFilesKey = filesKey;
    }
    if (filesKey !== openFilesKey) return { files: true };
    const diagnostics = tool.diagnostics(key, { thug1 });
    return diagnostics === null ? { unknown: true } : { diagnostics };
  },
  hover: ({ key, at }) => ({ hover: tool.hover(key, at) }),
  completion: ({ key, at }) => ({ items: tool.completion(key, at) }),
};

self.onmessage = async (event) => {
  const { id, op, args } = event.data;
  try {
    await ready;
    const progress = (done, total) => self.postMessage({ id, progress: [done, total] });
    const result = ops[op](args ?? {}, progress);
    // Results are fresh copies: hand their buffers over instead of copying again.
    const transfer = [];
    for (const v of Object.values(result ?? {})) if (ArrayBuffer.isView(v)) transfer.push(v.buffer);
    self.postMessage({ id, result }, transfer);
  } catch (e) {
    // A trap inside the module leaves it unusable: start a fresh one. The open
    // archive is gone with it.
    self.postMessage({ id, error: String(e?.message ?? e), restarted: true });
    archiveName = '';
    namesKey = null;
    openFilesKey = null;
    // Requests that come meanwhile wait for the fresh module.
    ready = start();
    await ready;
  }
};
