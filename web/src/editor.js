// The script and table editors: one CodeMirror set-up, and a text kept as
// bytes. An editor remembers the encoding its text was read in (text.js) and
// writes the text back in it; an unchanged text gives back its own bytes.
import { Compartment, EditorState, StateEffect, StateField } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  WidgetType,
  drawSelection,
  highlightActiveLine,
  keymap,
  lineNumbers,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';

import { qbsHighlight, qbsLanguage } from './qbs_mode.js';
import { LATIN1, decodeText, describeCharacter, encodeText, unencodable } from './text.js';

// Where a job stopped: {line, message}, and for a character that cannot be
// written also {from, to}. The line is marked, the message shown below it.
const setStop = StateEffect.define();

class MessageWidget extends WidgetType {
  constructor(text) {
    super();
    this.text = text;
  }
  eq(other) {
    return other.text === this.text;
  }
  toDOM() {
    const div = document.createElement('div');
    div.className = 'cm-stop-message';
    div.textContent = this.text;
    return div;
  }
}

const stopField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const e of tr.effects) {
      if (e.is(setStop)) {
        if (!e.value) return Decoration.none;
        const { line: number, message, from, to } = e.value;
        const line = tr.state.doc.line(Math.min(Math.max(number, 1), tr.state.doc.lines));
        const ranges = [Decoration.line({ class: 'cm-stop-line' }).range(line.from)];
        if (from !== undefined) ranges.push(Decoration.mark({ class: 'cm-refused' }).range(from, to));
        ranges.push(Decoration.widget({ widget: new MessageWidget(message), block: true, side: 1 }).range(line.to));
        return Decoration.set(ranges);
      }
    }
    return tr.docChanged ? Decoration.none : marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// CodeMirror's own colours for a dark page when the system prefers one (the
// highlighting takes the page's colours, style.css).
const darkQuery = window.matchMedia?.('(prefers-color-scheme: dark)');
const schemeOf = () => (darkQuery?.matches ? EditorView.theme({}, { dark: true }) : []);
const scheme = new Compartment();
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
  keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
  qbsLanguage,
  qbsHighlight,
  stopField,
];

export class TextEditor {
  // `onChange` runs after every edit.
  constructor(parent, onChange) {
    this.listener = EditorView.updateListener.of((u) => {
      if (u.docChanged) {
        this.edited = true;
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

  // Shows `bytes` as text, unedited.
  open(bytes) {
    const { text, encoding } = decodeText(bytes);
    // Lines as the text has them, so that an unchanged text gives its own bytes.
    const separator = text.includes('\r\n') ? '\r\n' : '\n';
    this.view.setState(
      EditorState.create({
        doc: text,
        extensions: [
          setup,
          EditorState.lineSeparator.of(separator),
          this.listener,
          this.label,
          scheme.of(schemeOf()),
        ],
      }),
    );
    this.bytes = bytes;
    this.encoding = encoding;
    this.edited = false;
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

  // Marks where a job stopped ({line, message, from?, to?}), or clears the mark (null).
  markStop(place) {
    this.view.dispatch({ effects: setStop.of(place) });
    if (place) {
      const doc = this.view.state.doc;
      const at = place.from ?? doc.line(Math.min(Math.max(place.line, 1), doc.lines)).from;
      this.view.dispatch({ effects: EditorView.scrollIntoView(at, { y: 'center' }) });
    }
  }
}
