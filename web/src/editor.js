// The script and table editors: one CodeMirror set-up, and a text kept as
// bytes. An editor remembers the encoding its text was read in (text.js) and
// writes the text back in it; an unchanged text gives back its own bytes.
import { Compartment, EditorState, Text } from '@codemirror/state';
import {
  EditorView,
  drawSelection,
  highlightActiveLine,
  keymap,
  lineNumbers,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import {
  closeLintPanel,
  lintGutter,
  lintKeymap,
  linter,
  openLintPanel,
  setDiagnostics,
} from '@codemirror/lint';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';

import { recheck } from './language.js';
import { qbsHighlight, qbsLanguage } from './qbs_mode.js';
import { LATIN1, decodeText, describeCharacter, encodeText, linesWithTabs, unencodable } from './text.js';

// CodeMirror's own colours for a dark page when the system prefers one (the
// highlighting takes the page's colours, style.css).
const darkQuery = window.matchMedia?.('(prefers-color-scheme: dark)');
const schemeOf = () => (darkQuery?.matches ? EditorView.theme({}, { dark: true }) : []);
const scheme = new Compartment();
// The language (and with it the highlighting) joins a text once it is drawn:
// reading the grammar over the lines in sight never holds up showing them.
const language = new Compartment();
const afterDrawn = (then) => requestAnimationFrame(() => setTimeout(then));
const editors = [];
darkQuery?.addEventListener('change', () => {
  for (const e of editors) e.view.dispatch({ effects: scheme.reconfigure(schemeOf()) });
});

// What every editor has, built once. Tab indents; Escape, then Tab, leaves the
// editor (CodeMirror's own way out).
const setup = [
  lineNumbers(),
  history(),
  drawSelection(),
  highlightActiveLine(),
  highlightSelectionMatches(),
  keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, ...lintKeymap, indentWithTab]),
  qbsHighlight,
  lintGutter(),
];

export class TextEditor {
  // `onChange` runs after every edit; `help` (language.js) tells what the
  // tool finds in the text as it is typed.
  constructor(parent, onChange, help = null) {
    this.help = help;
    // Where a job stopped is a diagnostic too: marked in the text and listed
    // in a panel below it, never content of the text itself, so that typing at
    // the marked line edits only what is typed. The mark follows the edits,
    // beside the findings of the text as it is typed.
    this.stop = null;
    this.lint = help ? help.extensions(() => this.stopMark()) : linter(null);
    this.listener = EditorView.updateListener.of((u) => {
      if (u.docChanged) {
        if (this.stop) {
          const from = u.changes.mapPos(this.stop.from, 1);
          this.stop = { ...this.stop, from, to: Math.max(from, u.changes.mapPos(this.stop.to, -1)) };
        }
        this.edited = true;
        this.unsaved = true;
        onChange();
      }
    });
    // The text's name for a screen reader, from the box it sits in; its
    // tabindex says outright that the scrolled text is reached with Tab.
    this.label = EditorView.contentAttributes.of({ 'aria-label': parent.dataset.label ?? 'Text', tabindex: '0' });
    this.view = new EditorView({ parent });
    editors.push(this);
    this.open(new Uint8Array(0));
  }

  // Shows `bytes` as text, unedited; `shown` is the text already read from
  // them ({text, encoding, tabRuns?}, as the worker reads it: a decompiled
  // text may come without the tabs of its deepest lines, text.js). `bytes`
  // may be a function that gives them, called when they are first needed.
  open(bytes, shown = undefined) {
    this.source = bytes;
    shown ??= decodeText(this.bytes);
    const { text, encoding } = shown;
    // Lines as the text has them, so that an unchanged text gives its own bytes.
    const separator = text.includes('\r\n') ? '\r\n' : '\n';
    let doc = text;
    if (shown.tabRuns?.length) {
      // The runs count lines by "\n" alone: a text with "\r\n" is read whole.
      if (text.includes('\r')) doc = decodeText(this.bytes).text;
      else doc = Text.of(linesWithTabs(text, shown.tabRuns));
    }
    this.view.setState(
      EditorState.create({
        doc,
        extensions: [
          setup,
          this.lint,
          EditorState.lineSeparator.of(separator),
          this.listener,
          this.label,
          scheme.of(schemeOf()),
          language.of([]),
        ],
      }),
    );
    const opened = (this.opened = {});
    afterDrawn(() => {
      if (this.opened === opened) this.view.dispatch({ effects: language.reconfigure(qbsLanguage) });
    });
    this.encoding = encoding;
    this.stop = null;
    this.help?.open(bytes);
    this.edited = false;
    this.unsaved = false; // edited since opened, downloaded or put back
  }

  // The bytes opened.
  get bytes() {
    if (typeof this.source === 'function') this.source = this.source();
    return this.source;
  }

  // What the editor holds: {bytes (as opened, or the function that gives
  // them), text (the document, a CodeMirror Text, or null when unedited),
  // unsaved}. Taking it costs nothing: the document is never changed, only
  // replaced.
  snapshot() {
    return { bytes: this.source, text: this.edited ? this.view.state.doc : null, unsaved: this.unsaved };
  }

  // Shows a snapshot again: its bytes, then its edited text (a string or a
  // Text) as one edit, which undo takes back.
  restore({ bytes, text, unsaved }) {
    this.open(bytes);
    if (text !== null) this.view.dispatch({ changes: { from: 0, to: this.view.state.doc.length, insert: text } });
    this.unsaved = unsaved;
  }

  // The text's bytes: {bytes}, or {refused: message} when it holds a
  // character its encoding cannot write. The first such character is marked
  // in the editor with the message, which ends with `outcome`.
  encode(outcome) {
    if (!this.edited) return { bytes: this.bytes };
    const text = this.view.state.doc.toString();
    if (unencodable(text, this.encoding) < 0) return { bytes: encodeText(text, this.encoding) };
    // Found by line: a position in the document counts a line break as one.
    const doc = this.view.state.doc;
    for (let n = 1; n <= doc.lines; ++n) {
      const line = doc.line(n);
      const at = unencodable(line.text, this.encoding);
      if (at < 0) continue;
      const why = this.encoding === LATIN1 ? ' (its bytes are not UTF-8)' : '';
      const message =
        `Line ${n}, column ${at + 1}: ${describeCharacter(line.text, at)} cannot be written in ` +
        `${this.encoding}, the encoding of this text${why}; ${outcome}.`;
      const from = line.from + at;
      const to = from + String.fromCodePoint(line.text.codePointAt(at)).length;
      this.markStop({ line: n, message, from, to });
      return { refused: message };
    }
    throw new Error('a character that cannot be written is in no line');
  }

  // Marks where a job stopped ({line, message, from?, to?}: the whole line
  // unless a range is given), or clears the mark (null).
  markStop(place) {
    const state = this.view.state;
    if (!place) {
      if (this.stop) {
        this.stop = null;
        this.view.dispatch(setDiagnostics(state, []));
        if (this.help) recheck(this.view);
      }
      closeLintPanel(this.view);
      return;
    }
    const line = state.doc.line(Math.min(Math.max(place.line, 1), state.doc.lines));
    this.stop = { from: place.from ?? line.from, to: place.to ?? line.to, message: place.message };
    this.view.dispatch(setDiagnostics(state, this.stopMark()));
    // The list opens where the focus stays: typing goes on where it was.
    const focused = document.activeElement;
    openLintPanel(this.view);
    focused?.focus?.({ preventScroll: true });
    this.view.dispatch({ effects: EditorView.scrollIntoView(this.stop.from, { y: 'center' }) });
    // The findings of the text as typed come back beside it.
    if (this.help) recheck(this.view);
  }

  stopMark() {
    return this.stop ? [{ ...this.stop, severity: 'error' }] : [];
  }
}
