// The example archive the page offers: node web/example_archive.mjs MODULE_DIR
// EXAMPLES_DIR OUT, made by the module itself from the bundled examples, as
// -p new, then -p put of test.qb, of example.qbs compiled, and of the text.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { Tool } from './src/tool.js';

const [moduleDir, examples, out] = process.argv.slice(2);
const create = createRequire(import.meta.url)(path.resolve(moduleDir, 'qbtool.js'));
const tool = new Tool(await create({ wasmBinary: fs.readFileSync(path.join(moduleDir, 'qbtool.wasm')) }));
const read = (name) => new Uint8Array(fs.readFileSync(path.join(examples, name)));

const compiled = tool.compile(read('example.qbs'), 'example.qbs', {
  includes: { 'example.qbs_table.qbi': read('example.qbs_table.qbi') },
});
if (compiled.status !== 0) throw new Error(`example.qbs: ${compiled.message}`);
tool.newArchive('example.prd');
for (const [name, data] of [
  ['scripts\\test.qb', read('test.qb')],
  ['scripts\\example.qb', compiled.bytes],
  ['scripts\\example.qbs', read('example.qbs')],
]) {
  const r = tool.putMember(name, data);
  if (r.status !== 0) throw new Error(`${name}: ${r.message}`);
}
fs.writeFileSync(out, tool.archiveBytes());
