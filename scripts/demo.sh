#!/usr/bin/env bash
# Builds the library and runs its demo. Needs only the build packages (scripts/deps.sh --build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --build
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_EXAMPLES=ON >/dev/null
cmake --build build-demo -j "$(nproc)" --target ZarnDemo
./build-demo/examples/ZarnDemo
