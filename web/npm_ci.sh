#!/usr/bin/env bash
# Installs the npm packages of the folder given (web/ or tests/web/) exactly as
# its lockfile says. Skipped when node_modules already holds this lockfile's
# install, so later builds run without a network.
set -euo pipefail
cd "$1"
stamp=node_modules/.qbtool-lockfile
if [[ -f $stamp ]] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
# The browser test drives Debian's chromium: no browser download.
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --prefer-offline
cp package-lock.json "$stamp"
