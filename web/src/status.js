// The status line: what the worker is doing, or how the last job ended.
import { $ } from './dom.js';

export function showProgress(label, done, total) {
  $('status').className = 'busy';
  $('status-text').textContent = label + '…' + (total ? ` ${done} of ${total}` : '');
  const bar = $('progress');
  bar.hidden = false;
  $('cancel').hidden = false;
  if (total) {
    bar.max = total;
    bar.value = done;
  } else {
    bar.removeAttribute('value');
  }
}

// While the page starts (the tool loads, then the kept work comes back), a
// pause between its steps is not "Ready.": the line says it once all are done.
let starting = true;
export function started() {
  starting = false;
}

export function showIdle() {
  $('progress').hidden = true;
  $('cancel').hidden = true;
  if ($('status').className === 'busy' && !starting) {
    $('status').className = '';
    $('status-text').textContent = 'Ready.';
  }
}

export function say(text, isError = false) {
  $('status').className = isError ? 'error' : '';
  $('status-text').textContent = text;
}
