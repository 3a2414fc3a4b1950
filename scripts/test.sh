#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs the whole test suite,
# then the render pool's tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh $(cat scripts/packages-build.txt scripts/packages-test.txt)

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVR_BUILD_TESTS=ON
cmake --build build/tests
ctest --test-dir build/tests --output-on-failure -j "$(nproc)"

# The render pool's tests once more under ThreadSanitizer, in a build of their own that makes
# only what they need: the pool, the platform stand-ins, juce_core and juce_audio_basics.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVR_BUILD_TESTS=ON -DTVR_TSAN=ON
cmake --build build/tsan --target tvr_render_pool_tests
ctest --test-dir build/tsan -L tsan --no-tests=error --output-on-failure -j "$(nproc)"
