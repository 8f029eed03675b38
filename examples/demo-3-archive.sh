#!/usr/bin/env bash
# Demo step: pack the example QB files into a PRE archive with `add`, list it,
# put the recompiled script back in place with `put`, extract the archive into
# a scratch folder and show the extracted files equal the originals.
set -euo pipefail
mkdir -p "$WORK/pack/scripts" "$WORK/unpacked"
cd "$WORK/pack"
shopt -s nullglob
members=()
# The bundled QB files, and the one the compile step made if it ran before.
for f in "$EXAMPLES"/*.qb "$WORK/example.qbs.qb"; do
  [ -f "$f" ] || continue
  cp "$f" scripts/
  members+=("scripts/$(basename "$f")")
done
if [ ${#members[@]} -eq 0 ]; then
  # No QB file around: pack some bytes of our own so the step still shows the round trip.
  for k in $(seq 1 40); do printf 'line %d of a stand-in member\n' "$k"; done > scripts/standin.qb
  members+=(scripts/standin.qb)
fi
echo "== qbtool -p new demo.prd =="
"$QBTOOL" -p new demo.prd
for m in "${members[@]}"; do
  echo "== qbtool -p add demo.prd $m 0 =="
  "$QBTOOL" -p add demo.prd "$m" 0
done
echo "== qbtool -p list demo.prd =="
"$QBTOOL" -p list demo.prd
# The modder's last step: the recompiled script goes back in place of the
# member, matched by its path checksum whatever the slashes.
if [ -f "$WORK/again.qbs.qb" ] && [ -f scripts/example.qbs.qb ]; then
  echo "== qbtool -p put demo.prd again.qbs.qb 'scripts\\example.qbs.qb' =="
  cp "$WORK/again.qbs.qb" .
  "$QBTOOL" -p put demo.prd again.qbs.qb 'scripts\example.qbs.qb'
  rm again.qbs.qb
  echo "== qbtool -p list demo.prd =="
  "$QBTOOL" -p list demo.prd
fi
cd "$WORK/unpacked"
echo "== qbtool -p x demo.prd (in an empty folder) =="
"$QBTOOL" -p x "$WORK/pack/demo.prd"
for m in "${members[@]}"; do
  cmp "$WORK/pack/$m" "$m"
  echo "$m: extracted file equals the original, byte for byte"
done
