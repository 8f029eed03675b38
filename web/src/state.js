// What the page has open. The texts themselves, with their bytes and
// encodings, are in the editors (text_pane.js).
export const state = {
  archive: null, // the worker's member list of the open archive, with its name and size
  // Where the script text came from: {name, qbName, source (the QB file's
  // bytes), member (index) | -1, memberName (bytes)}.
  doc: null,
  table: { name: '' }, // the table file in the second editor
  includes: {}, // other table files opened, by name
  names: [], // name lists for decompiles, in the order given (-n): {name, bytes}
  compiled: null, // the QB file of the last clean compile of the text as it stands
};
