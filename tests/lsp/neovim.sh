#!/usr/bin/env bash
# The language server through a real client: Neovim, headless, with its own
# LSP client (vim.lsp.start_client) driving `qbtool --lsp` (neovim.sh QBTOOL),
# or another script of this folder against the shipped set-up (neovim.sh QBTOOL SCRIPT).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qbtool=$(realpath "$1")
script=$here/${2:-neovim_test.lua}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/fixtures/* "$work"/
cd "$work"
# No user configuration, no swap files; the script ends Neovim with its own status.
QBTOOL="$qbtool" WORK="$work" TESTS="$here" SNIPPET="$here/../../editors/neovim/qbtool.lua" timeout 120 nvim --headless --clean -n -c "luafile $script"
