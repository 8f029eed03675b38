#!/usr/bin/env bash
# Installs from Debian's packages what the editor tests of the language server
# need and a fresh machine may lack: `neovim` (the real client of the end-to-end
# test), `screenshot` (Neovim, Xvfb, xterm and ImageMagick for the README's picture).
set -euo pipefail

need=()
for what in "${@:-neovim}"; do
  case $what in
    neovim)
      command -v nvim >/dev/null || need+=(neovim)
      ;;
    screenshot)
      command -v nvim >/dev/null || need+=(neovim)
      command -v Xvfb >/dev/null || need+=(xvfb)
      command -v xterm >/dev/null || need+=(xterm)
      command -v import >/dev/null || need+=(imagemagick)
      ;;
    *) echo "unknown tool set: $what" >&2; exit 2 ;;
  esac
done

exec bash "$(dirname "$0")/../install_packages.sh" ${need[@]+"${need[@]}"}
