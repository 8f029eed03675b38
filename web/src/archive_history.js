// The open archive's edits since it was opened, for undo and redo: the
// archive's bytes after each step, which the core reads back as it reads any
// archive. Kept across a reload (work.js) with the step shown and the step
// last downloaded.
import { sameBytes } from './dom.js';
import { forget, keep } from './work.js';

// steps: [{bytes, label}], the first as opened (no label); at: the step shown;
// clean: the step that was opened or last downloaded (-1 when it is gone).
export const history = { name: '', steps: [], at: -1, clean: -1 };

const stepKey = (i) => `archive-step-${i}`;

function keepPlace() {
  const { name, steps, at, clean } = history;
  keep('archive', { name, count: steps.length, at, clean });
}

function dropSteps(from) {
  for (let i = from; i < history.steps.length; ++i) forget(stepKey(i));
  history.steps.length = Math.min(from, history.steps.length);
}

// An archive opened or made: its history starts.
export function startHistory(name, bytes) {
  dropSteps(0);
  Object.assign(history, { name, steps: [{ bytes, label: '' }], at: 0, clean: 0 });
  keep(stepKey(0), history.steps[0]);
  keepPlace();
}

// The archive after an edit named `label`: a step after the one shown (the
// steps undone before it are gone). Nothing when the bytes did not change.
export function addStep(bytes, label) {
  if (sameBytes(history.steps[history.at].bytes, bytes)) return;
  dropSteps(history.at + 1);
  if (history.clean > history.at) history.clean = -1;
  history.steps.push({ bytes, label });
  history.at += 1;
  keep(stepKey(history.at), history.steps[history.at]);
  keepPlace();
}

export function moveTo(at) {
  history.at = at;
  keepPlace();
}

export function markDownloaded() {
  history.clean = history.at;
  keepPlace();
}

export const archiveUnsaved = () => history.steps.length > 0 && history.at !== history.clean;

// The history kept from the last visit ({key: value} of the store); false
// when there is none, or a step of it is missing.
export function restoreHistory(saved) {
  const place = saved.archive;
  if (!place) return false;
  const steps = [];
  for (let i = 0; i < place.count; ++i) {
    const step = saved[stepKey(i)];
    if (!step) return false;
    steps.push(step);
  }
  Object.assign(history, { name: place.name, steps, at: place.at, clean: place.clean });
  return true;
}
