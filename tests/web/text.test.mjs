// The page's rule for text, in node: bytes are read as UTF-8 when they are
// valid UTF-8 and as Latin-1 otherwise, and written back to the same bytes; a
// character the text's encoding cannot hold is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { LATIN1, UTF8, decodeText, describeCharacter, encodeText, nameText, unencodable } from '../../web/src/text.js';

const every = Uint8Array.from({ length: 256 }, (_, i) => i);
const long = Uint8Array.from({ length: 100003 }, (_, i) => (i * 7) & 0xff);

test('bytes -> text -> the same bytes', () => {
  const cases = [
    // bytes, text, encoding
    [[], '', UTF8],
    [[0x61, 0x0d, 0x0a, 0x62], 'a\r\nb', UTF8],
    [[0x63, 0x61, 0x66, 0xc3, 0xa9], 'café', UTF8],
    [[0x63, 0x61, 0x66, 0xe9], 'café', LATIN1],
    // Not windows-1252: 0x80-0x9f are the C1 controls, not '€', '’', 'Ÿ'.
    [[0x80, 0x92, 0x9f], '\u0080\u0092\u009f', LATIN1],
    [[0xef, 0xbb, 0xbf, 0x41], '\ufeffA', UTF8],
    [[0xf0, 0x9f, 0x98, 0x80], '😀', UTF8],
    // Almost UTF-8: cut short, overlong, an encoded surrogate.
    [[0x41, 0xc3], 'A\u00c3', LATIN1],
    [[0xc0, 0xaf], '\u00c0\u00af', LATIN1],
    [[0xed, 0xa0, 0x80], '\u00ed\u00a0\u0080', LATIN1],
    // Every ASCII byte (a name of these is read without a decoder), then one more.
    [every.subarray(0, 0x80), String.fromCharCode(...every.subarray(0, 0x80)), UTF8],
    [every.subarray(0x7f, 0x81), '\u007f\u0080', LATIN1],
    [every, String.fromCharCode(...every), LATIN1],
    [long, null, LATIN1],
  ];
  for (const [list, text, encoding] of cases) {
    const bytes = Uint8Array.from(list);
    const r = decodeText(bytes);
    assert.equal(r.encoding, encoding, JSON.stringify(text));
    if (text !== null) assert.equal(r.text, text);
    if (encoding === LATIN1) assert.equal(r.text.length, bytes.length);
    assert.equal(nameText(bytes), r.text);
    assert.deepEqual(encodeText(r.text, encoding), bytes, JSON.stringify(text));
  }
});

test('a character the encoding cannot hold is refused, with its place', () => {
  const cases = [
    // text, encoding, where, as a message names it
    ['café ÿ', LATIN1, -1],
    ['a€b', LATIN1, 1, "'€' (U+20AC)"],
    ['é’', LATIN1, 1, "'’' (U+2019)"],
    ['x😀', LATIN1, 1, "'😀' (U+1F600)"],
    ['a€😀', UTF8, -1],
    ['a\ud800b', UTF8, 1, 'U+D800'],
    ['\udc00', UTF8, 0, 'U+DC00'],
  ];
  for (const [text, encoding, at, shown] of cases) {
    assert.equal(unencodable(text, encoding), at, text);
    if (at < 0) continue;
    assert.equal(describeCharacter(text, at), shown);
    assert.throws(() => encodeText(text, encoding), RangeError);
  }
  assert.equal(describeCharacter('\u0092', 0), 'U+0092');
});
