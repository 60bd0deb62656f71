#!/bin/sh
# Configures and builds into build/ (programs in build/bin).
#   scripts/build.sh                          the programs and every test
#   scripts/build.sh --no-tests [TARGET...]   without the tests: the TARGETs
#                                             named (e.g. ballmap), or all else
# The tests' option is passed every time: CMake would otherwise keep the last
# one in build/'s cache, and the builds with and without tests take turns in
# the same folder.
set -eu
cd "$(dirname "$0")/.."
TESTS=ON
if [ "${1:-}" = "--no-tests" ]; then
  shift
  TESTS=OFF
fi
BUILD_TYPE="${BUILD_TYPE:-Release}"
cmake -S . -B build -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DBALLPLATE_TESTS="$TESTS"
if [ $# -gt 0 ]; then
  cmake --build build -j "$(nproc)" --target "$@"
else
  cmake --build build -j "$(nproc)"
fi
