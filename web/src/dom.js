// Small pieces every part of the page uses.

export const $ = (id) => document.getElementById(id);

// Hands `bytes` to the browser as a download named `name`.
export function download(bytes, name, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The last piece of a path, split at either separator, as the game writes '\'.
export const baseName = (name) => name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);

export function sameBytes(a, b) {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}
