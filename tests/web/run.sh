#!/usr/bin/env bash
# The page's tests: tests/web/run.sh QBTOOL SITE, with QBTOOL the native binary
# and SITE the folder `make web` lays out. The page's rule for text and the
# module against the native build in node (its findings against the language server's), the highlighting against VS Code's engine, then the page itself in
# Debian's Chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QBTOOL=$1 QBTOOL_WEB=$2
bash "$here/../../web/ensure_tools.sh" browser
bash "$here/../../web/npm_ci.sh" "$here"
cd "$here"
node --test text.test.mjs identity.test.mjs language.test.mjs highlight.test.mjs page.test.mjs typing.test.mjs access.test.mjs work.test.mjs offline.test.mjs big.test.mjs fast.test.mjs
