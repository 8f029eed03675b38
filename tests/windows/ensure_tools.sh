#!/usr/bin/env bash
# Installs from Debian's packages what the Windows build and its tests need
# and a fresh machine may lack: `compiler` (MinGW-w64 and groff, for the exe
# and the man page as text in the zip; Node.js and npm, for the VS Code
# extension's .vsix in the zip), `wine` (wine64, to run the exe).
set -euo pipefail

need=()
for what in "$@"; do
  case $what in
    compiler)
      command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
      command -v groff >/dev/null || need+=(groff-base)
      command -v node >/dev/null || need+=(nodejs)
      command -v npm >/dev/null || need+=(npm)
      ;;
    wine)
      [[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null || need+=(wine64)
      ;;
    *) echo "unknown tool set: $what" >&2; exit 2 ;;
  esac
done

exec bash "$(dirname "$0")/../install_packages.sh" ${need[@]+"${need[@]}"}
