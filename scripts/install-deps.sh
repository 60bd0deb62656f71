#!/bin/sh
# Installs the Debian packages that building and testing need, when missing.
# With --build-only first, only those that building the programs needs
# (scripts/build-only.sh, scripts/run-examples.sh). Further arguments are
# more packages.
set -eu

# Building the programs: compiler, CMake, the libraries and the page's font.
BUILD_PACKAGES="build-essential cmake pkg-config libcairo2-dev libfreetype-dev fonts-liberation2 \
rapidjson-dev nettle-dev libdeflate-dev zlib1g-dev \
libcli11-dev libtomlplusplus-dev \
libsqlite3-dev libpq-dev"
# The tests besides: GoogleTest, nlohmann-json (to read JSON back), the comma
# locale, the PDF and SVG readers, the fuzzing compiler, the trend page's
# browser and a PostgreSQL server.
TEST_PACKAGES="googletest libgtest-dev nlohmann-json3-dev locales poppler-utils librsvg2-bin \
clang libclang-rt-14-dev python3 \
chromium python3-websocket \
postgresql postgresql-common"
if [ "${1:-}" = "--build-only" ]; then
  shift
  PACKAGES="$BUILD_PACKAGES"
else
  PACKAGES="$BUILD_PACKAGES $TEST_PACKAGES"
fi
[ $# -gt 0 ] && PACKAGES="$PACKAGES $*"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $package"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing:$missing"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
