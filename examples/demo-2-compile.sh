#!/usr/bin/env bash
# Demo step: compile the bundled example script, decompile the result, compile
# the decompiled text again and show that both compiles give the same bytes.
set -euo pipefail
cp "$EXAMPLES/example.qbs" "$EXAMPLES/example.qbs_table.qbi" "$WORK/"
cd "$WORK"
echo "== qbtool -c example.qbs (writes example.qbs.qb) =="
"$QBTOOL" -c example.qbs
echo "== example.qbs.qb: $(wc -c < example.qbs.qb) bytes =="
od -An -tx1 -v example.qbs.qb | head -n 6
echo "   ..."
echo "== qbtool -d example.qbs.qb > again.qbs (first lines) =="
"$QBTOOL" -d example.qbs.qb > again.qbs
head -n 12 again.qbs
echo "   ..."
echo "== qbtool -c again.qbs =="
"$QBTOOL" -c again.qbs
echo "== cmp example.qbs.qb again.qbs.qb =="
cmp example.qbs.qb again.qbs.qb
echo "the same, byte for byte"
