#!/bin/sh
# Runs one fuzz target for a while: run.sh BINARY SEEDS WORKDIR SECONDS
# New inputs go to WORKDIR/corpus/NAME (the seeds stay as they are), crash
# inputs to WORKDIR/artifacts/, and the final statistics to standard error.
set -e
name=$(basename "$1")
mkdir -p "$3/corpus/$name" "$3/artifacts"
# Absolute paths: some targets change to a scratch directory of their own.
binary=$(realpath "$1") seeds=$(realpath "$2") work=$(realpath "$3") seconds=$4
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/$name-" "$work/corpus/$name" "$seeds"
