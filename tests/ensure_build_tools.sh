#!/usr/bin/env bash
# Installs from Debian's packages what every build needs and a fresh machine
# may lack: the JSON library of the language server (nlohmann-json3-dev,
# header-only; the cross build copies its headers, see CMakeLists.txt).
set -euo pipefail

need=()
[[ -f /usr/include/nlohmann/json.hpp ]] || need+=(nlohmann-json3-dev)

exec bash "$(dirname "$0")/install_packages.sh" ${need[@]+"${need[@]}"}
