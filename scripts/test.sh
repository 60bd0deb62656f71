#!/bin/sh
# Installs what is missing, builds, and runs all tests.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The comma-locale tests need a German locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi

scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The same tests once more on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBALLPLATE_SANITIZE=ON
cmake --build build-asan -j "$(nproc)"
ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
