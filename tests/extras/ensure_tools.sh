#!/usr/bin/env bash
# Installs from Debian's packages what the extra checks need and a fresh
# machine may lack: groff for the man page, a Vim with syntax support, Node.js
# and npm for the grammar test, dpkg-deb for the package test.
set -euo pipefail

need=()
command -v groff >/dev/null || need+=(groff-base)
vim_version=$(vim --version 2>/dev/null || true)
[[ $vim_version == *+syntax* ]] || need+=(vim)
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
command -v dpkg-deb >/dev/null || need+=(dpkg)

if ((${#need[@]} == 0)); then
  echo "groff, vim, node, npm and dpkg-deb are present"
  exit 0
fi
exec bash "$(dirname "$0")/../install_packages.sh" "${need[@]}"
