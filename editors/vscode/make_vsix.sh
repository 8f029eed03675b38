#!/usr/bin/env bash
# Packs this VS Code extension, with its language client, into a .vsix:
#   make_vsix.sh OUT.vsix
#   make_vsix.sh --deps        (only installs the npm packages, for the tests)
# The npm packages are installed exactly as package-lock.json pins them (once:
# node_modules remembers the lockfile it holds), then @vscode/vsce packs the
# manifest, the grammar, the client and the client's runtime packages.
set -euo pipefail
[[ $1 == --deps ]] || out=$(realpath -m "$1")
cd "$(dirname "$0")"
stamp=node_modules/.qbtool-lockfile
if ! { [[ -f $stamp ]] && cmp -s package-lock.json "$stamp"; }; then
  npm ci --no-audit --no-fund --prefer-offline
  cp package-lock.json "$stamp"
fi
[[ $1 != --deps ]] || exit 0
mkdir -p "$(dirname "$out")"
npx --no-install vsce package --skip-license --allow-missing-repository --out "$out" </dev/null
