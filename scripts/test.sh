#!/usr/bin/env bash
# Builds the library and runs every test. Usage: scripts/test.sh [build-dir] [extra cmake args...]
# As root (with unshare and ip) the tests run in a private network namespace, as in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/isolated.sh
bash scripts/deps.sh
build=${1:-build}
shift || true
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j "$jobs"
isolated ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
