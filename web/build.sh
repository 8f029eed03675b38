#!/usr/bin/env bash
# Lays out the static site: web/build.sh MODULE_DIR OUT_DIR, where MODULE_DIR
# holds the compiled qbtool.js and qbtool.wasm. Everything the page loads ends
# up in OUT_DIR, with relative paths only, so any static host (or a local
# folder behind `python3 -m http.server`) serves it.
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
module=$1
out=$2
mkdir -p "$out"
cp "$module/qbtool.js" "$module/qbtool.wasm" "$out/"

# The page's scripts, CodeMirror and the zip library bundled in, by the pinned esbuild.
bash "$web/npm_ci.sh" "$web"
"$web/node_modules/.bin/esbuild" "$web/src/main.js" --bundle --minify --format=esm --target=es2022 \
  --outfile="$out/main.js" --log-level=warning
"$web/node_modules/.bin/esbuild" "$web/src/worker.js" --bundle --minify --format=iife --target=es2022 \
  --outfile="$out/worker.js" --log-level=warning
cp "$web/index.html" "$web/style.css" "$out/"
mkdir -p "$out/examples"
cp "$web/../examples/test.qb" "$web/../examples/example.qbs" "$web/../examples/example.qbs_table.qbi" "$out/examples/"
