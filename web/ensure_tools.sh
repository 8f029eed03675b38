#!/usr/bin/env bash
# Installs from Debian's packages what the page's build and its test need and
# a fresh machine may lack: `compiler` (emscripten, which brings clang, lld and
# binaryen), `browser` (chromium, which the browser test drives headless).
set -euo pipefail

need=()
for what in "$@"; do
  case $what in
    compiler) command -v em++ >/dev/null || need+=(emscripten) ;;
    browser) command -v chromium >/dev/null || need+=(chromium) ;;
    *) echo "unknown tool set: $what" >&2; exit 2 ;;
  esac
done

exec bash "$(dirname "$0")/../tests/install_packages.sh" ${need[@]+"${need[@]}"}
