#!/usr/bin/env bash
# Builds the plug-in and the window test host, then writes PNG captures of the real editor
# window (the built bundle in a private X server), every page at the default 960 x 696 and the
# minimum 760 x 560, into build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh $(cat scripts/packages-build.txt scripts/packages-test.txt)

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVR_BUILD_TESTS=ON
cmake --build build/tests --target TavroLune_VST3 tvr_window_host

mkdir -p build/screenshots
python3 tests/editor/window/screenshots.py \
    --host build/tests/tests/editor/window/tvr_window_host \
    --plugin build/tests/processor/TavroLune_artefacts/Release/VST3/TavroLune.vst3 \
    --out build/screenshots
