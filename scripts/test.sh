#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs the whole test suite,
# then the render pool's tests under ThreadSanitizer and the project state's and the rack's set-up
# tests under AddressSanitizer + UndefinedBehaviorSanitizer.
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

# The project state's tests (restoring damaged and hostile blocks, the seeded fuzz run), the state
# check's, the rack's set-up changes (whose probe plug-ins overflow their buffers on a block too
# long for their set-up) and the settings file's (damaged and hostile files, processes saving at
# once) and the reading of a separate edit controller beside a real hosted plug-in once more under
# AddressSanitizer + UndefinedBehaviorSanitizer, in a build of their own that makes only what they need.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVR_BUILD_TESTS=ON -DTVR_ASAN=ON
cmake --build build/asan --target tvr_project_state_tests tvr_state_check_tests tvr_rack_setup_tests \
    tvr_settings_file_tests tvr_settings_writer tvr_separate_controller_tests
ctest --test-dir build/asan -L asan --no-tests=error --output-on-failure -j "$(nproc)"
