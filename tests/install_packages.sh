#!/usr/bin/env bash
# Installs the Debian packages named as arguments (the ensure_tools scripts
# name what is missing); nothing to do without arguments. Needs root.
set -euo pipefail
(($# == 0)) && exit 0
echo "installing: $*"
if [[ $(id -u) != 0 ]]; then
  echo "not root: install these packages by hand" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "$@"
