#!/usr/bin/env bash
# The page's tests: tests/web/run.sh QBTOOL SITE, with QBTOOL the native binary
# and SITE the folder `make web` lays out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QBTOOL=$1 QBTOOL_WEB=$2
cd "$here"
node --test identity.test.mjs
