// Runs the editors' TextMate grammar (editors/vscode/syntaxes/qbs.tmLanguage.json,
// imported as it is) a line at a time, the way TextMate engines do: at each
// position the pattern that matches first wins (the open rule's end before
// its own patterns, then the patterns in order), begin/end rules stack, and
// captures paint the parts of a match. The grammar's regular expressions are
// read as JavaScript ones; tests/web/highlight.test.mjs holds this engine to
// VS Code's on the shared sample files.
//
// Plain data and functions, no DOM: node runs it too.

// The class a token is drawn with, from its scopes (outermost first): what
// is invalid or a comment shows as such whatever is inside; otherwise the
// innermost scope that names a class decides.
const classes = [
  ['keyword.control', 'controlKeyword'],
  ['keyword.operator', 'operator'],
  ['keyword', 'keyword'],
  ['constant.numeric', 'number'],
  ['constant.language', 'atom'],
  ['string', 'string'],
  ['entity.name.label', 'labelName'],
  ['entity.name', 'variableName'],
  ['variable', 'variableName'],
  ['punctuation', 'punctuation'],
];

export function classOf(scopes) {
  if (scopes.some((s) => s.startsWith('invalid'))) return 'invalid';
  if (scopes.some((s) => s.startsWith('comment'))) return 'comment';
  for (let i = scopes.length - 1; i >= 0; --i) {
    for (const [prefix, name] of classes) {
      if (scopes[i] === prefix || scopes[i].startsWith(prefix + '.')) return name;
    }
  }
  return null;
}

function regex(source) {
  // 'd' gives each capture's place; 'g' lets a search start at lastIndex.
  return new RegExp(source, 'dg');
}

// Turns the grammar into rules: {name, match | begin/end, captures,
// beginCaptures, endCaptures, patterns}, includes resolved.
export function compileGrammar(grammar) {
  const compiled = new Map();
  const repository = grammar.repository ?? {};

  function captures(raw) {
    if (!raw) return null;
    const out = {};
    for (const [k, v] of Object.entries(raw)) {
      out[k] = { name: v.name ?? null, patterns: v.patterns ? list(v.patterns) : null };
    }
    return out;
  }

  function rule(raw) {
    if (compiled.has(raw)) return compiled.get(raw);
    const r = { name: raw.name ?? null, contentName: raw.contentName ?? null };
    compiled.set(raw, r);
    if (raw.match !== undefined) {
      r.match = regex(raw.match);
      r.captures = captures(raw.captures);
    } else if (raw.begin !== undefined) {
      r.begin = regex(raw.begin);
      r.end = regex(raw.end);
      r.beginCaptures = captures(raw.beginCaptures ?? raw.captures);
      r.endCaptures = captures(raw.endCaptures ?? raw.captures);
    }
    r.patterns = raw.patterns ? list(raw.patterns) : [];
    return r;
  }

  // A pattern list with includes and plain groups of patterns flattened.
  function list(patterns) {
    const out = [];
    for (const p of patterns) {
      if (p.include !== undefined) {
        const target = repository[p.include.replace(/^#/, '')];
        if (target) out.push(...expand(target));
      } else {
        out.push(...expand(p));
      }
    }
    return out;
  }

  function expand(raw) {
    if (raw.match === undefined && raw.begin === undefined) return raw.patterns ? list(raw.patterns) : [];
    return [rule(raw)];
  }

  return { scopeName: grammar.scopeName, patterns: list(grammar.patterns ?? []) };
}

// The earliest match at or after `pos` among `rules` (and `end`, tried
// first): {rule, m, isEnd}, or null.
function firstMatch(line, pos, rules, end) {
  let best = null;
  const consider = (re, rule, isEnd) => {
    re.lastIndex = pos;
    const m = re.exec(line);
    if (m && (best === null || m.index < best.m.index)) best = { rule, m, isEnd };
  };
  if (end) consider(end, null, true);
  for (const r of rules) {
    consider(r.match ?? r.begin, r, false);
    if (best && best.m.index === pos) break;
  }
  return best;
}

// Paints the scopes of one match over `paint` (an array of scope lists, one
// per character of the line): the rule's name over the whole match, then each
// capture's name and patterns over its part.
function paintMatch(line, m, name, caps, base, paint) {
  const start = m.index;
  const end = start + m[0].length;
  for (let i = start; i < end; ++i) paint[i] = name ? [...base, name] : [...base];
  if (!caps) return;
  const groups = Object.keys(caps)
    .map(Number)
    .sort((a, b) => a - b);
  for (const g of groups) {
    const place = m.indices[g];
    if (!place) continue;
    const c = caps[g];
    if (c.name) for (let i = place[0]; i < place[1]; ++i) paint[i] = [...paint[i], c.name];
    if (c.patterns) {
      // The captured text alone, scanned with the capture's patterns.
      const text = line.slice(0, place[1]);
      let pos = place[0];
      while (pos < place[1]) {
        const hit = firstMatch(text, pos, c.patterns, null);
        if (!hit || hit.m[0].length === 0) break;
        const outer = paint[hit.m.index];
        paintMatch(text, hit.m, hit.rule.name, hit.rule.captures, outer, paint);
        pos = hit.m.index + hit.m[0].length;
      }
    }
  }
}

// The state between lines: the stack of open begin/end rules.
export const initialStack = [];

// One line: {tokens: [{start, end, scopes}], stack}. `stack` is not changed.
export function tokenizeLine(grammar, line, stack) {
  stack = stack.slice();
  const paint = new Array(line.length);
  const scopesHere = () => [grammar.scopeName, ...stack.flatMap((s) => [s.rule.name, s.rule.contentName].filter(Boolean))];
  let pos = 0;
  for (let guard = 0; pos <= line.length && guard < 10000; ++guard) {
    const top = stack.length ? stack[stack.length - 1] : null;
    const hit = firstMatch(line, pos, top ? top.rule.patterns : grammar.patterns, top ? top.rule.end : null);
    const base = scopesHere();
    const stop = hit ? hit.m.index : line.length;
    for (let i = pos; i < stop; ++i) paint[i] = base;
    if (!hit) break;
    const end = hit.m.index + hit.m[0].length;
    if (hit.isEnd) {
      const outer = base.slice(0, base.length - (top.rule.contentName ? 1 : 0));
      paintMatch(line, hit.m, null, top.rule.endCaptures, outer, paint);
      stack.pop();
    } else if (hit.rule.match) {
      paintMatch(line, hit.m, hit.rule.name, hit.rule.captures, base, paint);
    } else {
      paintMatch(line, hit.m, hit.rule.name, hit.rule.beginCaptures, base, paint);
      stack.push({ rule: hit.rule });
    }
    if (end > pos) {
      pos = end;
    } else {
      // An empty match moves on by one character, as the engines do.
      if (pos < line.length) paint[pos] = base;
      pos += 1;
    }
  }
  const tokens = [];
  for (let i = 0; i < line.length; ) {
    let j = i + 1;
    const s = paint[i] ?? [grammar.scopeName];
    while (j < line.length && sameScopes(paint[j] ?? [grammar.scopeName], s)) ++j;
    tokens.push({ start: i, end: j, scopes: s });
    i = j;
  }
  return { tokens, stack };
}

function sameScopes(a, b) {
  return a === b || (a.length === b.length && a.every((s, i) => s === b[i]));
}
