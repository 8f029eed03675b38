// The CodeMirror language for script text: the editors' grammar itself, run
// by grammar.js a line at a time, its classes drawn with CodeMirror's tags.
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from '@codemirror/language';
import { tags } from '@lezer/highlight';

import grammarSource from '../../editors/vscode/syntaxes/qbs.tmLanguage.json';
import { classOf, compileGrammar, initialStack, tokenizeLine } from './grammar.js';

const grammar = compileGrammar(grammarSource);

const tokenTable = {
  controlKeyword: tags.controlKeyword,
  operator: tags.operator,
  keyword: tags.keyword,
  number: tags.number,
  atom: tags.atom,
  string: tags.string,
  labelName: tags.labelName,
  variableName: tags.variableName,
  punctuation: tags.punctuation,
  comment: tags.lineComment,
  invalid: tags.invalid,
};

// The state: the grammar's stack at the start of the line, and the tokens of
// the line being read still to hand out.
const qbsStream = {
  name: 'qbs',
  startState: () => ({ stack: initialStack, pending: [] }),
  copyState: (s) => ({ stack: s.stack, pending: s.pending.slice() }),
  token(stream, state) {
    if (stream.sol() || state.pending.length === 0) {
      const line = stream.string;
      const r = tokenizeLine(grammar, line, state.stack);
      state.stack = r.stack;
      state.pending = r.tokens.filter((t) => t.end > stream.pos).map((t) => ({ end: t.end, cls: classOf(t.scopes) }));
    }
    const next = state.pending.shift();
    if (!next) {
      stream.skipToEnd();
      return null;
    }
    stream.pos = Math.max(next.end, stream.pos + 1);
    return next.cls;
  },
  blankLine(state) {
    state.stack = tokenizeLine(grammar, '', state.stack).stack;
  },
  tokenTable,
};

export const qbsLanguage = StreamLanguage.define(qbsStream);

// The colours are the page's (style.css), so that they follow its light or dark scheme.
export const qbsHighlight = syntaxHighlighting(
  HighlightStyle.define([
    { tag: tags.controlKeyword, color: 'var(--code-control)', fontWeight: 'bold' },
    { tag: tags.keyword, color: 'var(--code-keyword)' },
    { tag: tags.operator, color: 'var(--code-operator)' },
    { tag: tags.number, color: 'var(--code-number)' },
    { tag: tags.atom, color: 'var(--code-atom)' },
    { tag: tags.string, color: 'var(--code-string)' },
    { tag: tags.labelName, color: 'var(--code-label)' },
    { tag: tags.variableName, color: 'var(--code-variable)' },
    { tag: tags.punctuation, color: 'var(--code-punctuation)' },
    { tag: tags.lineComment, color: 'var(--code-comment)', fontStyle: 'italic' },
    { tag: tags.invalid, color: 'var(--code-invalid)', backgroundColor: 'var(--code-invalid-back)' },
  ]),
);
