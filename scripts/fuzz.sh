#!/usr/bin/env bash
# Runs every libFuzzer target built in build/fuzz over its corpus. Extra arguments go to libFuzzer
# (default: a short run; pass -max_total_time=600 for a long one). New inputs land in a scratch
# folder, never in the committed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
[ "${#args[@]}" -gt 0 ] || args=(-runs=20000 -max_total_time=20)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
shopt -s nullglob
for exe in "$root"/build/fuzz/bin/fuzz_*; do
  name=${exe##*/fuzz_}
  mkdir -p "$scratch/$name"
  echo "fuzz: $name"
  "$exe" "${args[@]}" "$scratch/$name" "$root/tests/fuzz/corpus/$name"
done
