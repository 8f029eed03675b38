// The page's side of the worker protocol: a request is {id, op, args}, the
// answer {id, result} or {id, error}, and long jobs send {id, progress} on
// the way (worker.js). Every call is a promise; the status line shows what
// runs until nothing does.
import { showIdle, showProgress } from './status.js';
import { withMembers } from './tool.js';

let worker;
// A second worker of the same script, for the editors' findings, hover and
// completion: checking a large text takes seconds, which never hold up a job
// the user asked for, and Cancel leaves it alone.
let helper;
let workerUrl;
let nextId = 1;
const waiting = new Map(); // id -> {resolve, reject, label, quiet}

function answered(event) {
  const { id, result, error, progress, restarted } = event.data;
  const job = waiting.get(id);
  if (!job) return;
  if (progress) {
    if (job.label) showProgress(job.label, progress[0], progress[1]);
    return;
  }
  waiting.delete(id);
  if (!job.quiet) idleWhenDone();
  if (error !== undefined) job.reject(Object.assign(new Error(error), { restarted }));
  else job.resolve(result?.list?.columns ? { ...result, list: withMembers(result.list) } : withMembers(result));
}

// `url` is the worker's script (site.js).
export function startWorker(url) {
  workerUrl = url;
  worker = new Worker(url);
  worker.onmessage = answered;
  if (!helper) {
    helper = new Worker(url);
    helper.onmessage = answered;
  }
}

// Runs `op` in the worker; the status line says `label` until it is done (a
// call without one runs inside a job that says what it does).
export function call(op, args, label) {
  const id = nextId++;
  if (label) showProgress(label);
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject, label });
    worker.postMessage({ id, op, args });
  });
}

// Runs `op` in the helper worker, unseen: the editors' findings, hover and
// completion, asked for while the user types. The status line and Cancel
// know nothing of it.
export function callQuietly(op, args) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    // Posted first: a call before the workers start fails and leaves nothing waiting.
    helper.postMessage({ id, op, args });
    waiting.set(id, { resolve, reject, quiet: true });
  });
}

// Runs `job(step)`, a series of calls, as one job of `total` steps under
// `label`: each `step()` counts one more done on the status line.
export async function callSeries(label, total, job) {
  const id = nextId++;
  waiting.set(id, { label });
  showProgress(label, 0, total);
  let done = 0;
  try {
    return await job(() => showProgress(label, ++done, total));
  } finally {
    waiting.delete(id);
    idleWhenDone();
  }
}

const seen = () => [...waiting.values()].filter((job) => !job.quiet).length;

function idleWhenDone() {
  if (seen() === 0) showIdle();
}

// Whether a job runs (the Cancel button is offered then).
export const busy = () => seen() > 0;

// Ends the worker in the middle of whatever it does and starts a fresh one:
// every call waiting on it fails with `cancelled` (and `restarted`: the open
// archive went with the old worker, and the page reads it again from its
// history). The helper's calls go on.
export function cancel() {
  if (!worker || !busy()) return;
  worker.terminate();
  const jobs = [];
  for (const [id, job] of waiting) {
    if (job.quiet) continue;
    jobs.push(job);
    waiting.delete(id);
  }
  startWorker(workerUrl);
  showIdle();
  for (const job of jobs) {
    job.reject?.(Object.assign(new Error('Cancelled.'), { cancelled: true, restarted: true }));
  }
}
