#!/usr/bin/env bash
# Installs the Debian packages named as arguments (the ensure_tools scripts
# name what is missing); nothing to do without arguments. Needs root.
# Another package manager run (an unattended upgrade, a second install) holds
# apt's locks for a while: wait for it instead of failing.
set -euo pipefail
(($# == 0)) && exit 0
echo "installing: $*"
if [[ $(id -u) != 0 ]]; then
  echo "not root: install these packages by hand" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
wait_seconds=900

# Runs apt-get with its arguments; while it fails on a lock held by another
# process, tries again every few seconds, up to wait_seconds in all.
apt_waiting() {
  local waited=0 log
  log=$(mktemp)
  while true; do
    if apt-get -o DPkg::Lock::Timeout=60 "$@" 2>&1 | tee "$log"; then
      [[ ${PIPESTATUS[0]} == 0 ]] && { rm -f "$log"; return 0; }
    fi
    if ! grep -qiE 'could not get lock|unable to lock|is held by process' "$log" || ((waited >= wait_seconds)); then
      rm -f "$log"
      return 1
    fi
    echo "apt is busy elsewhere; waiting ($waited s so far)"
    sleep 5
    waited=$((waited + 5))
  done
}

apt_waiting update -q
apt_waiting install -y -q --no-install-recommends "$@"
