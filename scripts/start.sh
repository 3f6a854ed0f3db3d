#!/usr/bin/env bash
# Installs what the build needs, builds the service in build/release and starts it in the
# foreground. Arguments are passed to the service (for example --server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVEX_BUILD_TESTS=OFF -DCORVEX_BUILD_BENCH=OFF
cmake --build "$root/build/release" --target corvex-service
exec "$root/build/release/bin/corvex-service" "$@"
