#!/bin/sh
# Configures and builds into build/ (programs in build/bin).
set -eu
cd "$(dirname "$0")/.."
BUILD_TYPE="${BUILD_TYPE:-Release}"
cmake -S . -B build -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DBALLPLATE_TESTS=ON
cmake --build build -j "$(nproc)"
