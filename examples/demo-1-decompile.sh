#!/usr/bin/env bash
# Demo step: decompile the bundled example (built by make_example.py) and show
# the script text and the table file it writes.
set -euo pipefail
cp "$EXAMPLES/test.qb" "$WORK/test.qb"
cd "$WORK"
echo "== qbtool -d test.qb (script text on standard output) =="
"$QBTOOL" -d test.qb
echo "== test.qb_table.qbi (name table written beside the input) =="
cat test.qb_table.qbi
