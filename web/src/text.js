// Text on the page is bytes first: a script, a table file or a member name is
// read as UTF-8 when its bytes are valid UTF-8 (plain ASCII is), and otherwise
// as ISO-8859-1, one character per byte. A text is written back in the
// encoding it was read in, so an unchanged text gives its own bytes and an
// edit changes only the bytes it touches. A character that encoding cannot
// hold is refused, never written in another encoding: a Latin-1 text with a
// few UTF-8 bytes in it would read back as neither.

export const UTF8 = 'UTF-8';
export const LATIN1 = 'Latin-1';

const utf8Decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const utf8Encoder = new TextEncoder();

// Browsers read the label 'latin1' as windows-1252, which turns 0x80-0x9f
// into other characters: Latin-1 is decoded here, byte -> code point.
function latin1Decode(bytes) {
  const chunk = 0x8000; // under the engines' argument limits
  let text = '';
  for (let i = 0; i < bytes.length; i += chunk) {
    text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return text;
}

// `bytes` as text: {text, encoding}.
export function decodeText(bytes) {
  try {
    return { text: utf8Decoder.decode(bytes), encoding: UTF8 };
  } catch {
    return { text: latin1Decode(bytes), encoding: LATIN1 };
  }
}

// A member name (or any other name held as bytes) as the page shows it.
export function nameText(bytes) {
  // Most names are ASCII, read alike by both rules: without a decoder, which
  // costs more than the name itself in a table of thousands.
  if (bytes.length > 256) return decodeText(bytes).text;
  let text = '';
  for (const b of bytes) {
    if (b >= 0x80) return decodeText(bytes).text;
    text += String.fromCharCode(b);
  }
  return text;
}

// The tool's messages as the page shows them: each line read by the rule on
// its own, so that a line naming a Latin-1 member leaves the UTF-8 names of
// the other lines as they are (a name reads the same in the table and in a
// message).
export function messageText(bytes) {
  const lines = [];
  let start = 0;
  for (let at = bytes.indexOf(10); at >= 0; at = bytes.indexOf(10, start)) {
    lines.push(decodeText(bytes.subarray(start, at)).text);
    start = at + 1;
  }
  lines.push(decodeText(bytes.subarray(start)).text);
  return lines.join('\n');
}

// Where the first character of `text` is that `encoding` cannot hold, or -1.
// UTF-8 holds every character but a lone surrogate, which only a program puts
// into a string.
export function unencodable(text, encoding) {
  return text.search(encoding === LATIN1 ? /[^\x00-\xff]/ : /\p{Surrogate}/u);
}

// `text` in `encoding`; a text with a character it cannot hold is refused
// (check with unencodable first to say where).
export function encodeText(text, encoding) {
  const at = unencodable(text, encoding);
  if (at >= 0) throw new RangeError(`${describeCharacter(text, at)} has no ${encoding} form`);
  if (encoding !== LATIN1) return utf8Encoder.encode(text);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// The character at `at` of `text` for a message: "'€' (U+20AC)", or only the
// code for a lone surrogate or an invisible control character.
export function describeCharacter(text, at) {
  const code = text.codePointAt(at);
  const hex = 'U+' + code.toString(16).toUpperCase().padStart(4, '0');
  return /[\p{Cc}\p{Surrogate}]/u.test(String.fromCodePoint(code)) ? hex : `'${String.fromCodePoint(code)}' (${hex})`;
}

// A decompiled text nested thousands deep is mostly tabs: the worker's
// decompile leaves out the tabs that open its deepest lines and lists them
// as runs, pairs of words [line (from 0), tabs] in a Uint32Array (tool.js).

// The text's bytes with its tabs put back, as the command line writes them.
export function withTabs(bytes, runs) {
  let size = bytes.length;
  for (let k = 1; k < runs.length; k += 2) size += runs[k];
  const out = new Uint8Array(size);
  let from = 0; // where the next piece of `bytes` starts
  let to = 0;
  let line = 0;
  for (let k = 0; k < runs.length; k += 2) {
    // The start of line runs[k]: past as many more line breaks.
    let at = from;
    for (; line < runs[k]; ++line) at = bytes.indexOf(10, at) + 1;
    out.set(bytes.subarray(from, at), to);
    to += at - from;
    out.fill(9, to, to + runs[k + 1]);
    to += runs[k + 1];
    from = at;
  }
  out.set(bytes.subarray(from), to);
  return out;
}

// The lines of such a text ({text, tabRuns}, the text read from the bytes
// without the tabs), with their tabs: each deep line's tabs are a slice of one
// string of tabs joined to the words, which the engine keeps as two pieces,
// so that the lines take the room of the words and not of the tabs.
export function linesWithTabs(text, runs) {
  const lines = text.split('\n');
  let most = 0;
  for (let k = 1; k < runs.length; k += 2) most = Math.max(most, runs[k]);
  const tabs = '\t'.repeat(most);
  for (let k = 0; k < runs.length; k += 2) lines[runs[k]] = tabs.slice(0, runs[k + 1]) + lines[runs[k]];
  return lines;
}

// A function that makes its value once, when first asked.
export function once(make) {
  let value;
  let made = false;
  return () => {
    if (!made) {
      value = make();
      made = true;
    }
    return value;
  };
}
