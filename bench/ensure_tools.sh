#!/usr/bin/env bash
# Installs from Debian's packages what the benchmarks need beyond the build:
# Google Benchmark, and zlib (the plain CRC-32 loop the name finder is
# measured against).
set -euo pipefail

need=()
[[ -f /usr/include/benchmark/benchmark.h ]] || need+=(libbenchmark-dev)
[[ -f /usr/include/zlib.h ]] || need+=(zlib1g-dev)

exec bash "$(dirname "$0")/../tests/install_packages.sh" ${need[@]+"${need[@]}"}
