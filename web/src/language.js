// What the language server tells an editor, told in the page's editors: the
// findings of the text as it is typed (at their token, with their quick
// fixes), hover and completion. All of it is worked out by the tool's module
// in the worker, over a copy of the text that the editor keeps in step by
// sending its edits alone (never the whole text again), so that typing in a
// large text stays smooth.
import { autocompletion } from '@codemirror/autocomplete';
import { StateEffect } from '@codemirror/state';
import { EditorView, hoverTooltip } from '@codemirror/view';
import { linter } from '@codemirror/lint';

import { callQuietly } from './worker_calls.js';

// Findings are asked for once typing pauses this long.
const PAUSE_MS = 400;
const SEVERITY = { 1: 'error', 2: 'warning', 3: 'info', 4: 'hint' };

// A protocol position ({line, character}, from 0, in UTF-16 units) in the
// editor's document, and back; a place past its line's end is the line's end.
export function offsetOf(doc, { line, character }) {
  if (line >= doc.lines) return doc.length;
  const l = doc.line(line + 1);
  return Math.min(l.from + character, l.to);
}

export function positionOf(doc, offset) {
  const l = doc.lineAt(offset);
  return { line: l.number - 1, character: offset - l.from };
}

// A few words of the markdown the module writes (`code` and "- " items) as
// elements, its other characters as they are.
function markdownElement(markdown) {
  const box = document.createElement('div');
  box.className = 'cm-qb-hover';
  let list = null;
  for (const line of markdown.replace(/\n+$/, '').split('\n')) {
    const item = line.startsWith('- ');
    if (!line) continue;
    const p = document.createElement(item ? 'li' : 'p');
    const text = item ? line.slice(2) : line;
    text.split('`').forEach((piece, i) => {
      if (!piece) return;
      if (i % 2 === 1) {
        const code = document.createElement('code');
        code.textContent = piece;
        p.append(code);
      } else {
        p.append(piece);
      }
    });
    if (item) {
      if (!list) box.append((list = document.createElement('ul')));
      list.append(p);
    } else {
      list = null;
      box.append(p);
    }
  }
  return box;
}

// Ids for the byte arrays of the other files, so that the worker is sent
// them again only when they changed.
const ids = new WeakMap();
let nextId = 1;
function idOf(bytes) {
  if (!ids.has(bytes)) ids.set(bytes, nextId++);
  return ids.get(bytes);
}

// Every editor's help: a text typed in one (the table file) is read by the
// others, which are checked again once typing pauses.
const helps = new Set();

// Asks for the findings again, though the text did not change (what it reads did).
const recheckEffect = StateEffect.define();
export function recheck(view) {
  view.dispatch({ effects: recheckEffect.of(null) });
}

// Every editor checked again: the switches or the other files changed.
export function recheckAll() {
  for (const help of helps) if (help.view) recheck(help.view);
}

// The language help of the editor known to the worker as `key`. `context`
// gives what the analysis reads: name() (the text's name, which its includes
// and fixes use), encoding() ('UTF-8' or 'Latin-1'), thug1(), openFiles()
// ({name: bytes}, the other files it may include) and editorFor(uri) (the
// view that holds a fix's file, or null).
export class LanguageHelp {
  constructor(key, context) {
    this.key = key;
    this.context = context;
    this.synced = false; // the worker holds this text as it stands
    this.view = null;
    helps.add(this);
  }

  // The text was opened (as `bytes`): the worker takes a copy.
  open(bytes) {
    this.synced = true;
    callQuietly('openDocument', { key: this.key, name: this.context.name(), text: bytes }).catch(() => {
      this.synced = false;
    });
  }

  // Sends the edits of an update, each in the coordinates of the text as the
  // ones before it left it: made from the last to the first, each stands in
  // the text before the update.
  changed(update) {
    if (!this.synced) return;
    const changes = [];
    const start = update.startState.doc;
    update.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      changes.push({
        from: positionOf(start, fromA),
        to: positionOf(start, toA),
        text: inserted.sliceString(0, inserted.length, update.state.lineBreak),
      });
    });
    changes.reverse();
    callQuietly('change', { key: this.key, changes })
      .then((r) => {
        if (!r.known) this.synced = false;
      })
      .catch(() => {
        this.synced = false;
      });
  }

  // The worker lost the text (it started again): it gets the whole of it once more.
  resync(view) {
    this.synced = true;
    const text = view.state.sliceDoc(0, view.state.doc.length);
    return callQuietly('openDocument', { key: this.key, name: this.context.name(), text, encoding: this.context.encoding() });
  }

  async diagnostics(view) {
    const files = this.context.openFiles();
    const filesKey = Object.entries(files)
      .map(([name, bytes]) => `${name}#${idOf(bytes)}`)
      .join('|');
    const args = { key: this.key, thug1: this.context.thug1(), filesKey };
    if (!this.synced) await this.resync(view);
    let r = await callQuietly('diagnostics', args);
    if (r.files) r = await callQuietly('diagnostics', { ...args, files });
    if (r.unknown) {
      await this.resync(view);
      r = await callQuietly('diagnostics', args);
    }
    const doc = view.state.doc;
    const { list, total } = r.diagnostics ?? { list: [], total: 0 };
    const shown = list.map((d) => ({
      from: offsetOf(doc, d.range.start),
      to: offsetOf(doc, d.range.end),
      severity: SEVERITY[d.severity] ?? 'info',
      message: d.message,
      actions: d.fixes.flatMap((fix) => this.action(fix)),
    }));
    if (total > list.length) {
      const more = total - list.length;
      const message = `${more} more finding${more === 1 ? ' is' : 's are'} not shown; fix those above first.`;
      shown.push({ from: doc.length, to: doc.length, severity: 'info', message });
    }
    return shown;
  }

  // A quick fix as a button of the finding, when an editor holds its file.
  action(fix) {
    const target = this.context.editorFor(fix.uri);
    if (!target) return [];
    const apply = () => {
      const doc = target.state.doc;
      target.dispatch({
        changes: { from: offsetOf(doc, fix.range.start), to: offsetOf(doc, fix.range.end), insert: fix.newText },
      });
    };
    return [{ name: fix.title, apply }];
  }

  // The editor's extensions: the findings, shown after those `marks()` gives,
  // hover, completion, and the edits sent.
  extensions(marks) {
    return [
      EditorView.updateListener.of((u) => {
        this.view = u.view;
        if (!u.docChanged) return;
        this.changed(u);
        for (const other of helps) if (other !== this && other.view) recheck(other.view);
      }),
      linter(
        async (view) => {
          const found = await this.diagnostics(view).catch(() => []);
          return [...marks(), ...found];
        },
        {
          delay: PAUSE_MS,
          needsRefresh: (u) => u.transactions.some((tr) => tr.effects.some((e) => e.is(recheckEffect))),
        },
      ),
      hoverTooltip(async (view, pos) => {
        const r = await callQuietly('hover', { key: this.key, at: positionOf(view.state.doc, pos) }).catch(() => null);
        if (!r?.hover) return null;
        const doc = view.state.doc;
        return {
          pos: offsetOf(doc, r.hover.range.start),
          end: offsetOf(doc, r.hover.range.end),
          above: true,
          create: () => ({ dom: markdownElement(r.hover.markdown) }),
        };
      }),
      autocompletion({
        override: [
          async (context) => {
            // Offered as you type for a name after "$" or a form after "%"
            // once a letter of it is typed (so that Enter after a closed name
            // still ends the line); anything else on Ctrl+Space.
            const word = context.matchBefore(/[A-Za-z0-9_\\]*/);
            const before = context.state.sliceDoc(word.from - 1, word.from);
            if (!context.explicit && (word.from === word.to || (before !== '$' && before !== '%'))) return null;
            const r = await callQuietly('completion', {
              key: this.key,
              at: positionOf(context.state.doc, context.pos),
            }).catch(() => null);
            if (!r?.items.length) return null;
            return {
              from: word.from,
              options: r.items.map((item) => ({
                label: item.label,
                detail: item.detail,
                info: item.documentation || undefined,
                apply: item.insertText,
                type: item.kind === 'name' ? 'constant' : item.kind,
              })),
              validFor: /^[A-Za-z0-9_\\]*$/,
            };
          },
        ],
      }),
    ];
  }
}
