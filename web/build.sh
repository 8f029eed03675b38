#!/usr/bin/env bash
# Lays out the static site: web/build.sh MODULE_DIR OUT_DIR, where MODULE_DIR
# holds the compiled qbtool.js and qbtool.wasm, and qbtool-single.js (the same
# module with the .wasm inside). Everything the page loads ends up in OUT_DIR,
# with relative paths only, so any static host (or a local folder behind
# `python3 -m http.server`) serves it; sw.js keeps those files for offline use.
# OUT_DIR/qbtool.html is the whole page in one file, to open from disk.
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
module=$1
out=$2
mkdir -p "$out"
cp "$module/qbtool.js" "$module/qbtool.wasm" "$out/"

# The page's scripts, CodeMirror and the zip library bundled in, by the pinned esbuild.
bash "$web/npm_ci.sh" "$web"
esbuild=("$web/node_modules/.bin/esbuild" --bundle --minify --target=es2022 --log-level=warning)
"${esbuild[@]}" "$web/src/main.js" --format=esm --outfile="$out/main.js"
"${esbuild[@]}" "$web/src/worker.js" --format=iife --outfile="$out/worker.js"
cp "$web/index.html" "$web/style.css" "$out/"
examples=(test.qb example.qbs example.qbs_table.qbi)
mkdir -p "$out/examples"
for e in "${examples[@]}"; do cp "$web/../examples/$e" "$out/examples/"; done
# An archive to try, made from those examples by the module just built.
node "$web/example_archive.mjs" "$module" "$web/../examples" "$out/examples/example.prd"
examples+=(example.prd)

# The service worker caches the files above under the build's name, a hash of
# their contents: a new build is a new sw.js, which replaces them all.
files=(index.html style.css main.js worker.js qbtool.js qbtool.wasm "${examples[@]/#/examples/}")
build=$(cd "$out" && sha256sum "${files[@]}" | sha256sum | cut -c1-16)
list=$(printf '"%s",' "${files[@]}")
"${esbuild[@]}" "$web/src/sw.js" --format=iife --outfile="$out/sw.js" \
  --define:BUILD="\"$build\"" --define:SITE_FILES="[${list%,}]"

node "$web/single_file.mjs" "$out" "$module/qbtool-single.js" "$out/qbtool.html"
