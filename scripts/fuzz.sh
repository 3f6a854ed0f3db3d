#!/usr/bin/env bash
# Runs every libFuzzer target built in build/fuzz over its corpus, side by side: as many targets at
# once as there are cores. Extra arguments go to every target (default: a short run; pass
# -max_total_time=600 for a long one). New inputs land in a scratch folder, never in the committed
# corpus. Each target writes to a log of its own, which is printed when the target fails; the
# script fails when any target does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
[ "${#args[@]}" -gt 0 ] || args=(-runs=20000 -max_total_time=20)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/logs"
shopt -s nullglob
targets=("$root"/build/fuzz/bin/fuzz_*)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no targets in $root/build/fuzz/bin (the test command builds them)" >&2
  exit 1
fi

# One target's run: its output goes to logs/<name>.log, its exit status to logs/<name>.status.
run_target() {
  local exe=$1 name=${1##*/fuzz_} status=0
  mkdir -p "$scratch/new/$name"
  "$exe" "${args[@]}" "$scratch/new/$name" "$root/tests/fuzz/corpus/$name" \
    >"$scratch/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$scratch/logs/$name.status"
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $name passed"
  else
    echo "fuzz: $name FAILED (exit status $status)"
  fi
}

slots=$(nproc)
running=0
echo "fuzz: ${#targets[@]} targets, up to $slots at once"
for exe in "${targets[@]}"; do
  if [ "$running" -ge "$slots" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$exe" &
  running=$((running + 1))
done
wait

failed=()
for exe in "${targets[@]}"; do
  name=${exe##*/fuzz_}
  [ "$(cat "$scratch/logs/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
done
for name in "${failed[@]}"; do
  echo "=== fuzz: log of $name"
  cat "$scratch/logs/$name.log" 2>/dev/null || echo "(no log)"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
