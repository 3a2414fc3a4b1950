#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh $(cat scripts/packages-build.txt scripts/packages-test.txt)

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVR_BUILD_TESTS=ON
cmake --build build/tests
ctest --test-dir build/tests --output-on-failure -j "$(nproc)"
