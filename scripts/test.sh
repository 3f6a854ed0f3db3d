#!/usr/bin/env bash
# Installs what the build needs and checks that every tracked C++ file is formatted; builds
# everything under ASan+UBSan in build/asan and runs every CTest test; then builds everything once
# more as the README's Release build for benchmarks in build/opt (the optimiser finds warnings the
# debug build does not), and the libFuzzer targets with clang in build/fuzz, giving each a short
# run over its corpus. Every build treats warnings as errors (CORVEX_WERROR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

# Formatting: every tracked C++ source and header as the repository's .clang-format lays it out.
if ! git -C "$root" ls-files -z -- '*.cpp' '*.hpp' |
  (cd "$root" && xargs -0 -r clang-format-14 --dry-run -Werror); then
  echo "test: the files above are not formatted; run clang-format-14 -i on them" >&2
  exit 1
fi

# The test build verifies custom client configurations with the test key, whose seed the tests
# sign with (tests/fixtures/custom_config), and relaunches through the recorder that the Close
# tests read (tests/blackbox/relaunch_recorder.sh).
test_key=$(tr -d '[:space:]' <"$root/tests/fixtures/custom_config/test_public_key")
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVEX_SANITIZE=ON \
  -DCORVEX_WERROR=ON \
  -DCORVEX_CUSTOM_CONFIG_PUBLIC_KEY="$test_key" \
  -DCORVEX_RELAUNCH_COMMAND="$root/tests/blackbox/relaunch_recorder.sh"
cmake --build "$root/build/asan" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure --timeout 600

cmake -S "$root" -B "$root/build/opt" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVEX_WERROR=ON
cmake --build "$root/build/opt" -j "$jobs"

CXX=clang++-14 cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVEX_FUZZ=ON -DCORVEX_WERROR=ON
cmake --build "$root/build/fuzz" -j "$jobs"
"$root/scripts/fuzz.sh" -runs=20000 -max_total_time=20
