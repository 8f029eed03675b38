#!/usr/bin/env bash
# The Wine session of a test run: `start` installs wine64 when missing, makes
# the prefix and starts one persistent wine server; `stop` ends it. Without a
# persistent server Wine's background services hold every run's pipes open
# for seconds after it ends.
set -euo pipefail
here=$(dirname "$0")
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG=-all

server() {
  if [[ -x /usr/lib/wine/wineserver ]]; then echo /usr/lib/wine/wineserver; else command -v wineserver; fi
}

case ${1:-} in
  start)
    bash "$here/ensure_tools.sh" wine
    loader=${QBTOOL_WINE:-/usr/lib/wine/wine64}
    mkdir -p "$WINEPREFIX"
    # Nothing of Wine's may hold the test's output pipes: the test would not
    # end before the server does.
    "$(server)" -p </dev/null >/dev/null 2>&1
    # The first run makes the prefix; its output is Wine's, not ours.
    "$loader" cmd /c exit </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    "$(server)" -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine.sh start|stop" >&2
    exit 2
    ;;
esac
