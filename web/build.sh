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
