#!/usr/bin/env bash
# The README's picture of the language server in Neovim: the example script
# with a mistake or two, in an xterm on a virtual X display, taken with
# ImageMagick.   neovim.sh QBTOOL OUT.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bash "$root/tests/lsp/ensure_tools.sh" screenshot
qbtool=$(realpath "$1")
out=$(realpath -m "$2")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp "$root/examples/example.qbs_table.qbi" "$work/"
# The example with an unknown name, halves of an integer that disagree and a
# string length that does not match its text.
sed -e 's/\$score\$ > %i(100,00000064)/$score$ > %i(100,00000065)/' \
    -e 's/%s(11,"High score!")/%s(10,"High score!")/' \
    -e '0,/\$ratio\$ = %f(0.500000)/s//$ratoi$ = %f(0.500000)/' \
    "$root/examples/example.qbs" >"$work/example.qbs"

cat >"$work/init.lua" <<LUA
vim.g.qbtool_path = '$qbtool'
dofile('$root/editors/neovim/qbtool.lua')
vim.o.number = true
vim.o.signcolumn = 'yes'
vim.cmd('syntax on')
vim.opt.runtimepath:append('$root/editors/vim')
LUA

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1000x520x24 -nolisten tcp &
pids+=($!)
sleep 1
cd "$work"
DISPLAY=$display xterm -geometry 110x30+0+0 -fa Monospace -fs 11 -bg '#1e1e1e' -fg '#d4d4d4' \
  -e nvim --clean -n -u "$work/init.lua" +8 example.qbs &
pids+=($!)
# Time for Neovim to start, the server to compile and the diagnostics to show.
sleep 4
DISPLAY=$display import -window root -crop 1000x520+0+0 "$out"
echo "wrote $out"
