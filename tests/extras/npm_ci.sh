#!/usr/bin/env bash
# Installs the grammar test's npm packages exactly as the lockfile says.
# Skipped when node_modules already holds this lockfile's install, so the
# tests also run without a network once they have run once.
set -euo pipefail
cd "$(dirname "$0")"
stamp=node_modules/.qbtool-lockfile
if [[ -f $stamp ]] && cmp -s package-lock.json "$stamp"; then
  echo "node_modules matches package-lock.json"
  exit 0
fi
npm ci --no-audit --no-fund --prefer-offline
cp package-lock.json "$stamp"
