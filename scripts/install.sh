#!/usr/bin/env bash
# Installs what the build needs, builds TavroLune in Release and installs it for this user.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh $(cat scripts/packages-build.txt)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVR_BUILD_TESTS=OFF
cmake --build build/release

# The bundle carries the scanner program beside the plug-in.
bundle=build/release/processor/TavroLune_artefacts/Release/VST3/TavroLune.vst3
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/TavroLune.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/TavroLune.vst3"
