#!/usr/bin/env bash
# The demo behind `make demo`: runs the tool's main jobs on the bundled example
# in a scratch folder. Each step lives in its own examples/demo-*.sh file.
set -euo pipefail
QBTOOL=$(realpath "${1:-build/release/qbtool}")
EXAMPLES=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qbtool-demo-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export QBTOOL EXAMPLES WORK
for step in "$EXAMPLES"/demo-*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done
echo
echo "Demo finished."
