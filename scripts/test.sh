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
# The history's tests run against a real PostgreSQL server too: pg_virtualenv
# makes a throw-away one (-t: in a folder of its own, also as root, so that
# runs at the same time do not meet) and names it in the PG*
# variables; without a server those tests fail rather than skip.
export BALLPLATE_REQUIRE_POSTGRES=1
pg_virtualenv -t ctest --test-dir build --output-on-failure -j "$(nproc)"

# The same tests once more on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run. A report ends the
# process with status 86, which no program or test gives otherwise, so that
# a report in a program that a test runs fails that test's status check too.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBALLPLATE_SANITIZE=ON
cmake --build build-asan -j "$(nproc)"
ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:exitcode=86 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86 \
  pg_virtualenv -t ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

# A short run of every fuzz target (20 s each), where clang has libFuzzer.
# A longer run: scripts/fuzz.sh 600.
if echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
  scripts/fuzz.sh 20
else
  echo "Fuzz targets skipped: clang++ with libFuzzer (libclang-rt-14-dev) is missing."
fi
