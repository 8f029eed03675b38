// Writes the whole page as one HTML file that runs when opened from disk
// (file://, where a browser fetches nothing and runs no module file):
//   node web/single_file.mjs SITE MODULE OUT
// SITE is the site build.sh laid out (index.html, style.css, main.js,
// worker.js, the examples), MODULE the module built with its .wasm inside
// (qbtool-single.js). The style and the page's script go inline; the worker's
// script (the module, then worker.js) and the examples wait in data blocks
// that site.js reads; the served page's notice for file:// is left out.
import fs from 'node:fs';
import path from 'node:path';

const [site, module, out] = process.argv.slice(2);
const read = (file) => fs.readFileSync(path.join(site, file), 'utf8');

// Text inside <script> or <style> ends at the first closing tag of its kind;
// `<\/` means `</` in every place script text can hold it (a string, a
// template, a regular expression).
function inline(text, tag) {
  if (/<!--/.test(text)) throw new Error(`${tag} text holds "<!--", which the HTML parser would read`);
  return text.replace(new RegExp(`</(${tag})`, 'gi'), '<\\/$1');
}

function replaceOnce(html, from, to) {
  if (html.split(from).length !== 2) throw new Error(`index.html: expected one ${JSON.stringify(from)}`);
  return html.replace(from, () => to);
}

const examples = {};
for (const name of fs.readdirSync(path.join(site, 'examples')).sort()) {
  examples[`examples/${name}`] = fs.readFileSync(path.join(site, 'examples', name)).toString('base64');
}
const worker = fs.readFileSync(module, 'utf8') + '\n' + read('worker.js');

let html = read('index.html');
html = replaceOnce(html, '<link rel="stylesheet" href="style.css">', `<style>\n${inline(read('style.css'), 'style')}</style>`);
const notice = /<script id="served-only">[\s\S]*?<\/script>\n/;
if (!notice.test(html)) throw new Error('index.html: expected the notice for file://');
html = html.replace(notice, '');
html = replaceOnce(
  html,
  '<script type="module" src="main.js"></script>',
  `<script id="embedded-worker" type="text/plain">${inline(worker, 'script')}</script>\n` +
    `<script id="embedded-files" type="application/json">${JSON.stringify(examples)}</script>\n` +
    `<script type="module">${inline(read('main.js'), 'script')}</script>`,
);
fs.writeFileSync(out, html);
